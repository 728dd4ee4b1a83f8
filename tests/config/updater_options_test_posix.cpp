#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/home_marker.h"
#include "config/registry.h"
#include "config/updater_options.h"
#include "shell/file_utils.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// A link on the way to a stored home folder could be turned elsewhere once the folder has
// been looked at: a stored folder reached through one is not used, even with a marker
// that names it.
TEST(UpdaterOptionsPosix, AStoredHomeReachedThroughALinkIsNotUsed) {
  const test::TRegistrySandbox sandbox;
  const test::TTempDir dir;
  fs::create_directories(dir.Path() / "real" / "game");
  fs::create_directories(dir.Path() / "program");
  fs::create_directory_symlink(dir.Path() / "real" / "game", dir.Path() / "game-link");
  fs::create_directory_symlink(dir.Path() / "real", dir.Path() / "parent-link");
  const std::string program = FromFsPath(dir.Path() / "program");
  for (const fs::path& through : {dir.Path() / "game-link", dir.Path() / "parent-link" / "game"}) {
    SCOPED_TRACE(through.string());
    TUpdaterOptions options(RegRoot::CurrentUser, sandbox.Base());
    options.Uid = "game";
    options.Flags |= TOptions::kFlagRestoreHomeDir;
    const std::string stored = FromFsPath(through) + "/";
    ASSERT_TRUE(THomeMarker::Note(stored, options.SettingsKey(), std::nullopt));
    ASSERT_TRUE(THomeMarker::Read(stored).Names(options.SettingsKey()));
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\HomeDir", stored));
    ApplyHomeDirRule(options, program + "/Updater");
    EXPECT_EQ(options.HomeDir(), program + "/");
  }
}

}  // namespace
}  // namespace quor
