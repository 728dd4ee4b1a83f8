#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

using test::TTempDir;

// The name the copy once had was predictable; a link planted there sent the new updater
// into whatever file it pointed at.
TEST(CopyFileReplacing, ALinkPlantedBesideTheTargetIsNotWrittenThrough) {
  TTempDir dir;
  const std::string victim = dir.WriteFile("victim", "not to be touched");
  const std::string source = dir.WriteFile("updater.new.exe", "new version");
  const std::string target = dir.WriteFile("updater.exe", "old version");
  const std::string planted = target + ".copy-" + std::to_string(::getpid());
  std::filesystem::create_symlink(dir.Path() / "victim", ToFsPath(planted));

  ASSERT_TRUE(CopyFileReplacing(source, target));
  EXPECT_EQ(test::ReadFileBytes(target), "new version");
  EXPECT_EQ(test::ReadFileBytes(victim), "not to be touched");
  EXPECT_TRUE(std::filesystem::is_symlink(ToFsPath(planted)));  // someone else's: left alone
}

// A program that runs from the old file keeps it; the path names the new one at once.
TEST(CopyFileReplacing, AReaderOfTheOldFileKeepsReadingIt) {
  TTempDir dir;
  const std::string source = dir.WriteFile("updater.new.exe", "new version");
  const std::string target = dir.WriteFile("updater.exe", "old version");
  std::ifstream reader(ToFsPath(target), std::ios::binary);
  ASSERT_TRUE(reader);
  ASSERT_TRUE(CopyFileReplacing(source, target));
  std::string seen;
  std::getline(reader, seen);
  EXPECT_EQ(seen, "old version");
  EXPECT_EQ(test::ReadFileBytes(target), "new version");
}

}  // namespace
}  // namespace quor
