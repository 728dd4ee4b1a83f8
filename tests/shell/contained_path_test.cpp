/*
 * Drives file operations that take a path split into a root and a relative part, and checks the
 * outcome through ordinary full paths. The first test is one running story in a single folder
 * tree: the file it creates is renamed, read, flushed and removed, so its steps must keep their
 * order. The second looks at how such a pair is made from one full path and joined again.
 */
#include "shell/contained_path.h"

#include <gtest/gtest.h>

#include "shell/file_error.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

using test::TTempDir;

class ContainedPath : public ::testing::Test {
 protected:
  TTempDir dir;
  const std::string root = FromFsPath(dir.Path()) + kPathDelim;
  TContainedPath At(const std::string& relative) const { return {root, relative}; }
};

TEST_F(ContainedPath, WorksOnPlainFilesAndFoldersWithEitherSeparator) {
  ASSERT_TRUE(CreateFolders(At("a\\b/c")));
  EXPECT_TRUE(DirectoryExists(dir.File("a/b/c")));
  {
    TFileStream file(At("a\\b\\new.dat"), TFileMode::CreateExclusive);
    file.Write("fresh", 5);
  }
  EXPECT_EQ(test::ReadFileBytes(dir.File("a/b/new.dat")), "fresh");
  // Creating never reuses what is there.
  EXPECT_THROW(TFileStream(At("a\\b\\new.dat"), TFileMode::CreateExclusive), TFileError);
  // The bytes move along to moved.dat, so the second rename below meets a taken name and must
  // leave "fresh" there.
  EXPECT_TRUE(RenameFileNoReplace(At("a\\b\\new.dat"), At("a/b/c/moved.dat")));
  dir.WriteFile("a/b/other.dat", "other");
  EXPECT_FALSE(RenameFileNoReplace(At("a\\b\\other.dat"), At("a\\b\\c\\moved.dat")));
  {
    TFileStream file(At("a\\b\\c\\moved.dat"), TFileMode::ReadDenyWrite);
    EXPECT_EQ(file.ReadAll(), "fresh");
  }
  EXPECT_TRUE(FlushFileToDisk(At("a\\b\\c\\moved.dat")));
  EXPECT_FALSE(RemoveEmptyFolder(At("a\\b\\c")));  // not empty
  EXPECT_TRUE(RemoveFile(At("a\\b\\c\\moved.dat")));
  EXPECT_TRUE(RemoveEmptyFolder(At("a\\b\\c")));
  EXPECT_FALSE(DirectoryExists(dir.File("a/b/c")));
  EXPECT_FALSE(RunsThroughLink(At("a\\b\\other.dat")));
  // Folders that do not exist are no links: the answer is false, not an error.
  EXPECT_FALSE(RunsThroughLink(At("missing\\folders\\x.dat")));
}

TEST_F(ContainedPath, OfLeafGuardsTheLastComponentOnly) {
  const TContainedPath leaf = TContainedPath::OfLeaf(dir.File("x.dat"));
  EXPECT_EQ(leaf.Full(), dir.File("x.dat"));
  EXPECT_EQ(leaf.Relative, "x.dat");
  // With no separator to cut at, the whole name is the relative part.
  EXPECT_EQ(TContainedPath::OfLeaf("plain.dat").Root, "");
  EXPECT_EQ(leaf.WithSuffix(".part").Full(), dir.File("x.dat.part"));
}

}  // namespace
}  // namespace quor
