// Links among the folders and files whose looks are taken a folder at a time.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/folder_looks.h"
#include "folder_looks_tree.h"
#include "patch/patch_item.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// A folder that is a link to a folder elsewhere is not listed: its files are looked at
// one by one, through the link, as a look of one file always did. A link or a pipe in a
// file's place is not a plain file.
TEST(FolderLooks, LinksAndPipesAreLookedAtAsALookOfOneFileSeesThem) {
  TTempDir dir;
  TTempDir elsewhere;
  std::vector<TPatchItem> items = test::ScatteredTree(dir);
  elsewhere.WriteFile("linked.dat", "behind a folder link");
  fs::create_directory_symlink(elsewhere.Path(), dir.Path() / "linked");
  fs::create_symlink(dir.Path() / "group0" / "folder0" / "file0.dat",
                     dir.Path() / "group1" / "folder1" / "file4.dat");
  ASSERT_EQ(::mkfifo(dir.File("group1/folder5/file4.dat").c_str(), 0600), 0);
  for (const char* name : {"linked\\linked.dat", "linked\\missing.dat"}) {
    items.emplace_back();
    items.back().Original.FileName = name;
  }
  std::vector<const TPatchItem*> list;
  for (const TPatchItem& item : items) list.push_back(&item);
  for (const size_t helpers : {size_t{0}, size_t{3}}) {
    SCOPED_TRACE(helpers);
    TFolderLooks looks(list, dir.File(""), helpers);
    for (const TPatchItem& item : items) test::ExpectTheLookOfOne(dir, item, looks.Take(item));
    EXPECT_EQ(looks.FoldersListed(), 41u);
    EXPECT_EQ(looks.FoldersNotListed(), 1u);
  }
  EXPECT_TRUE(GetFileSizeAndDosDate(dir.File("group1/folder1/file4.dat")).NotPlain);
  EXPECT_TRUE(GetFileSizeAndDosDate(dir.File("group1/folder5/file4.dat")).NotPlain);
  EXPECT_EQ(GetFileSizeAndDosDate(dir.File("linked/linked.dat")).Size, 20);
}

}  // namespace
}  // namespace quor
