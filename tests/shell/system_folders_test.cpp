#include "shell/system_folders.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

// A folder of the tests' own is an ordinary one: what a game's home folder looks like.
TEST(SystemFolders, AnOrdinaryFolderSplitsAndIsNoSystemFolder) {
  const test::TTempDir dir;
  const std::string folder = FromFsPath(dir.Path() / "game");
  std::string root;
  std::string below;
  ASSERT_TRUE(SplitAbsoluteFolder(folder, root, below));
  EXPECT_EQ(root + below, folder);
  ASSERT_TRUE(SplitAbsoluteFolder(folder + kPathDelim, root, below));
  EXPECT_EQ(root + below, folder);
  EXPECT_FALSE(IsSystemFolder(folder));
  EXPECT_FALSE(IsSystemFolder(folder + kPathDelim));
}

TEST(SystemFolders, WhatIsNoPlainAbsolutePathCountsAsASystemFolder) {
  const test::TTempDir dir;
  const std::string folder = FromFsPath(dir.Path());
  for (const std::string& path :
       {std::string("game"), std::string("."), std::string(""), folder + kPathDelim + "..",
        folder + kPathDelim + "." + kPathDelim + "game", folder + kPathDelim + kPathDelim + "game",
        folder + kPathDelim + "a:b"}) {
    SCOPED_TRACE(path);
    std::string root;
    std::string below;
    EXPECT_FALSE(SplitAbsoluteFolder(path, root, below));
    EXPECT_TRUE(IsSystemFolder(path));
  }
}

}  // namespace
}  // namespace quor
