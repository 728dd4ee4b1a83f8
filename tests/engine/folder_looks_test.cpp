#include "engine/folder_looks.h"

#include <gtest/gtest.h>

#include <vector>

#include "folder_looks_tree.h"
#include "patch/patch_item.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

using test::TTempDir;

// Whatever the helpers have got to, the loop sees every file as a look of its own would:
// present files with their sizes and dates, missing ones as missing; a file looked at
// again is looked at afresh.
TEST(FolderLooks, EveryLookIsTheFilesAsItIs) {
  TTempDir dir;
  std::vector<TPatchItem> items(1000);
  std::vector<const TPatchItem*> list;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].Original.FileName = "f" + std::to_string(i);
    if (i % 7 != 3) dir.WriteFile(items[i].Original.FileName, std::string(i, 'x'));
    list.push_back(&items[i]);
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TFolderLooks ahead(list, dir.File(""), round == 0 ? 0 : 3);
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string path = dir.File(items[i].Original.FileName);
      const TFileSizeAndDate look = ahead.Take(items[i]);
      const TFileSizeAndDate direct = GetFileSizeAndDosDate(path);
      ASSERT_EQ(look.Size, i % 7 == 3 ? -1 : static_cast<int64_t>(i)) << i;
      EXPECT_EQ(look.DosDate, direct.DosDate) << i;
      if (i == 501) {
        dir.WriteFile(items[i].Original.FileName, "changed");
        EXPECT_EQ(ahead.Take(items[i]).Size, 7) << "a second look is a fresh one";
      }
    }
    // One folder, listed once.
    EXPECT_EQ(ahead.FoldersListed(), 1u);
    dir.WriteFile(items[501].Original.FileName, std::string(501, 'x'));
  }
}

// Files in many folders, some of them missing, one a file, a folder in a file's place:
// each look is the one GetFileSizeAndDosDate gives, and every folder is listed once.
TEST(FolderLooks, EachFolderIsListedOnceAndGivesWhatALookOfEachFileGives) {
  TTempDir dir;
  const std::vector<TPatchItem> items = test::ScatteredTree(dir);
  std::vector<const TPatchItem*> list;
  for (const TPatchItem& item : items) list.push_back(&item);
  for (const size_t helpers : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(helpers);
    TFolderLooks looks(list, dir.File(""), helpers);
    for (const TPatchItem& item : items) test::ExpectTheLookOfOne(dir, item, looks.Take(item));
    // 40 folders and the top one.
    EXPECT_EQ(looks.FoldersListed(), 41u);
    EXPECT_EQ(looks.FoldersNotListed(), 0u);
  }
}

// A helper that is done before the next one has started (here each runs to its end as it
// is started) does not keep the next ones from starting: every helper ends, and the
// object with them (it would wait for one never started for ever).
TEST(FolderLooks, HelpersThatEndAtOnceDoNotKeepTheNextFromStarting) {
  TTempDir dir;
  std::vector<TPatchItem> items(3);
  const char* const kNames[] = {"a\\one.dat", "b\\two.dat", "c\\three.dat"};
  std::vector<const TPatchItem*> list;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].Original.FileName = kNames[i];
    std::string path = kNames[i];
    path.replace(1, 1, "/");
    dir.WriteFile(path, std::string(i + 1, 'x'));
    list.push_back(&items[i]);
  }
  size_t started = 0;
  {
    const TFolderLooks looks(list, dir.File(""), 3, [&](const std::function<void()>& help) {
      ++started;
      help();
    });
    EXPECT_EQ(started, 3u);
    EXPECT_EQ(looks.FoldersListed(), 3u);
  }
}

}  // namespace
}  // namespace quor
