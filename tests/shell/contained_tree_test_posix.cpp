// Links to files planted below a trusted folder, which only POSIX tests can make here
// (Wine shows a host link to a file as the file itself).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "shell/contained_tree.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

class ContainedTreeFileLinks : public ::testing::Test {
 protected:
  TTempDir dir;
  TTempDir elsewhere;
  const std::string root = FromFsPath(dir.Path()) + kPathDelim;
  const fs::path victim = elsewhere.Path() / "victim.dat";

  ContainedTreeFileLinks() {
    elsewhere.WriteFile("victim.dat", "precious");
    fs::last_write_time(victim, fs::last_write_time(victim) - std::chrono::hours(5));
    victim_time_ = fs::last_write_time(victim);
    dir.WriteFile("tree/sub/own.dat", "own");
    fs::create_symlink(victim, dir.Path() / "tree" / "sub" / "file-link");
    fs::create_symlink(victim, dir.Path() / "file-link");
    fs::create_directory_symlink(elsewhere.Path(), dir.Path() / "tree" / "folder-link");
    dir.WriteFile("new.dat", "new");
  }
  TContainedPath At(const std::string& relative) const { return {root, relative}; }
  void ExpectVictimUntouched() const {
    EXPECT_EQ(test::ReadFileBytes(FromFsPath(victim)), "precious");
    EXPECT_EQ(fs::last_write_time(victim), victim_time_);
  }

 private:
  fs::file_time_type victim_time_;
};

TEST_F(ContainedTreeFileLinks, ALinkIsActedOnItselfOrRefused) {
  EXPECT_TRUE(IsLinkInTheLastPlace(At("file-link")));
  EXPECT_EQ(FileModifiedSeconds(At("file-link")), std::nullopt);
  EXPECT_FALSE(SetFileModifiedSeconds(At("file-link"), 1));
  EXPECT_FALSE(MakeHardLink(At("file-link"), At("twin")));
  EXPECT_FALSE(RenameFileReplacing(At("file-link"), At("moved")));
  ExpectVictimUntouched();

  // Replaced itself: the link's place holds the new file, its target is as it was.
  EXPECT_TRUE(RenameFileReplacing(At("new.dat"), At("file-link")));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir.Path() / "file-link")));
  EXPECT_EQ(test::ReadFileBytes(dir.File("file-link")), "new");
  ExpectVictimUntouched();

  // A tree goes with its links, never with what they lead to.
  EXPECT_TRUE(RemoveTree(At("tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "tree")));
  ExpectVictimUntouched();
  EXPECT_TRUE(fs::exists(elsewhere.Path()));
}

TEST_F(ContainedTreeFileLinks, AFolderLinkInTheLastPlaceIsRemovedItself) {
  EXPECT_TRUE(RemoveTree(At("tree\\folder-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "tree" / "folder-link")));
  EXPECT_TRUE(fs::exists(dir.Path() / "tree" / "sub" / "own.dat"));
  ExpectVictimUntouched();
}

}  // namespace
}  // namespace quor
