#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "shell/system_folders.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

std::string WindowsFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH + 1);
  return WideToUtf8(std::wstring(buffer, length));
}

TEST(SystemFoldersWin, TheSystemsOwnFoldersAndThoseHoldingOthersAreSystemFolders) {
  const std::string windows = WindowsFolder();
  std::string upper = windows;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  for (const std::string& folder :
       {std::string("C:\\"), std::string("d:/"), windows, windows + "\\", upper + "\\System32",
        windows + "\\Temp\\game", std::string("\\\\server\\share\\game"),
        std::string("\\\\?\\C:\\game")}) {
    SCOPED_TRACE(folder);
    EXPECT_TRUE(IsSystemFolder(folder));
  }
  wchar_t program_files[MAX_PATH + 1];
  const DWORD length = GetEnvironmentVariableW(L"ProgramFiles", program_files, MAX_PATH + 1);
  if (length > 0 && length <= MAX_PATH) {
    const std::string folder = WideToUtf8(std::wstring(program_files, length));
    EXPECT_TRUE(IsSystemFolder(folder));
    EXPECT_FALSE(IsSystemFolder(folder + "\\Game"));
  }
  EXPECT_FALSE(IsSystemFolder("C:\\Games\\Game"));
  EXPECT_FALSE(IsSystemFolder("D:/Games/Game/"));
}

}  // namespace
}  // namespace quor
