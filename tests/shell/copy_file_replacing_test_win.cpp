#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "shell/file_utils.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quor {
namespace {

using test::TTempDir;

std::string ReadAll(HANDLE file) {
  std::string bytes(64, '\0');
  DWORD got = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return {};
  bytes.resize(got);
  return bytes;
}

// The target is replaced as a whole, never rewritten in place: whoever holds the old file
// (sharing its deletion, as a mapped program image does) keeps reading the old contents.
TEST(CopyFileReplacing, AHolderOfTheOldFileKeepsItsContents) {
  TTempDir dir;
  const std::string source = dir.WriteFile("updater.new.exe", "new version");
  const std::string target = dir.WriteFile("updater.exe", "old version");
  const TScopedFileHandle holder(CreateFileW(Utf8ToWide(target).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
  ASSERT_TRUE(holder);
  ASSERT_TRUE(CopyFileReplacing(source, target));
  EXPECT_EQ(ReadAll(holder.Get()), "old version");
  EXPECT_EQ(test::ReadFileBytes(target), "new version");
}

// A running program cannot be replaced by a rename either; the copy made for it is removed
// again, so the caller can try once more later.
TEST(CopyFileReplacing, ARunningProgramStaysAndNoCopyIsLeft) {
  TTempDir dir;
  const std::string running = dir.WriteFile("running.exe", test::ReadFileBytes(test::ProbePath()));
  const std::string source = dir.WriteFile("updater.new.exe", "new version");
  const std::string stop = dir.File("stop");
  ASSERT_TRUE(StartProcess(running, "wait \"" + stop + "\"", ""));
  ASSERT_TRUE(test::WaitFor([&] { return FindProcessByPath(running) != 0; }));
  const std::set<std::string> before = {"running.exe", "updater.new.exe"};

  EXPECT_FALSE(CopyFileReplacing(source, running));
  EXPECT_EQ(test::ReadFileBytes(running), test::ReadFileBytes(test::ProbePath()));
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.insert(FromFsPath(entry.path().filename()));
  EXPECT_EQ(names, before);

  dir.WriteFile("stop", "");
  EXPECT_TRUE(test::WaitFor([&] { return FindProcessByPath(running) == 0; }));
}

}  // namespace
}  // namespace quor
