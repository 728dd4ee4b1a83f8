#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

using test::TTempDir;

std::set<std::string> Entries(const TTempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.insert(FromFsPath(entry.path().filename()));
  return names;
}

// Larger than any one read, so the copy takes several.
std::string Contents() {
  std::string bytes;
  for (int i = 0; bytes.size() < 200000; ++i) bytes += std::to_string(i) + '\n';
  return bytes;
}

TEST(CopyFileReplacing, ReplacesTheTargetWithAWholeCopyThatKeepsTheSourcesDate) {
  TTempDir dir;
  const std::string source = dir.WriteFile("updater.new.exe", Contents());
  const std::string target = dir.WriteFile("updater.exe", "old version");
  TDateTime published = 0;
  ASSERT_TRUE(TryEncodeDateTime({2011, 4, 5, 6, 7, 8, 0}, published));
  ASSERT_TRUE(SetFileModified(source, published));

  ASSERT_TRUE(CopyFileReplacing(source, target));
  EXPECT_EQ(test::ReadFileBytes(target), Contents());
  EXPECT_EQ(GetFileModified(target), published);
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"updater.new.exe", "updater.exe"}));
}

// The new file takes the target's name when it is complete; the old file is never
// rewritten in place, so a crash half-way leaves it whole. Another name of the old file
// shows that: it keeps the old contents.
TEST(CopyFileReplacing, TheOldFileIsNeverRewrittenInPlace) {
  TTempDir dir;
  const std::string source = dir.WriteFile("updater.new.exe", "new version");
  const std::string target = dir.WriteFile("updater.exe", "old version");
  std::filesystem::create_hard_link(ToFsPath(target), dir.Path() / "old-name.exe");
  ASSERT_TRUE(CopyFileReplacing(source, target));
  EXPECT_EQ(test::ReadFileBytes(target), "new version");
  EXPECT_EQ(test::ReadFileBytes(dir.File("old-name.exe")), "old version");
}

TEST(CopyFileReplacing, AFailedCopyLeavesTheTargetAndNoTemporary) {
  TTempDir dir;
  const std::string target = dir.WriteFile("updater.exe", "old version");
  std::filesystem::create_directory(dir.Path() / "folder");
  const std::string source = dir.WriteFile("updater.new.exe", "new version");
  const struct {
    const char* what;
    std::string from;
    std::string to;
  } cases[] = {
      {"no source", dir.File("missing.exe"), target},
      {"a folder as source", dir.File("folder"), target},
      {"no target folder", source, dir.File("absent/updater.exe")},
  };
  const std::set<std::string> before = Entries(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(CopyFileReplacing(c.from, c.to));
    EXPECT_EQ(test::ReadFileBytes(target), "old version");
    EXPECT_EQ(Entries(dir), before);
  }
}

}  // namespace
}  // namespace quor
