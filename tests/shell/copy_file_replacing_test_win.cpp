#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "shell/file_utils.h"
#include "shell/process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quor {
namespace {

using test::TTempDir;

// A running program cannot be replaced by a rename either; the copy made for it is removed
// again, so the caller can try once more later.
TEST(CopyFileReplacing, ARunningProgramStaysAndNoCopyIsLeft) {
  TTempDir dir;
  const std::string running = dir.WriteFile("running.exe", test::ReadFileBytes(test::ProbePath()));
  const std::string source = dir.WriteFile("updater.new.exe", "new version");
  const std::string stop = dir.File("stop");
  ASSERT_TRUE(test::StartWrittenProgram(running, "wait \"" + stop + "\""));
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
