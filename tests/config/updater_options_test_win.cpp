#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/home_marker.h"
#include "config/registry.h"
#include "config/updater_options.h"
#include "shell/file_utils.h"
#include "shell/wide_text_win.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

// The system's own folder is never a game's home, whatever the stored state says and even
// with a marker there (the updater run from it once, say).
TEST(UpdaterOptionsWin, TheWindowsFolderIsNeverTheHomeFolder) {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  ASSERT_GT(length, 0u);
  const std::string windows = WideToUtf8(std::wstring(buffer, length)) + "\\";
  const test::TRegistrySandbox sandbox;
  const test::TTempDir dir;
  TUpdaterOptions options(RegRoot::CurrentUser, sandbox.Base());
  options.Uid = "game";
  options.Flags |= TOptions::kFlagRestoreHomeDir;
  const bool planted = THomeMarker::Note(windows, options.SettingsKey(), std::nullopt);
  ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\HomeDir", windows));
  ApplyHomeDirRule(options, FromFsPath(dir.Path() / "Updater.exe"));
  if (planted) std::filesystem::remove(ToFsPath(windows + kHomeMarkerName));
  EXPECT_EQ(options.HomeDir(), FromFsPath(dir.Path()) + "\\");
}

}  // namespace
}  // namespace quor
