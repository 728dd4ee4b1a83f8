#include "engine/size_date_ahead.h"

#include <gtest/gtest.h>

#include <vector>

#include "patch/patch_item.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

using test::TTempDir;

// Whatever the helper has got to, the loop sees every file as a look of its own would:
// present files with their sizes and dates, missing ones as missing; a file looked at
// again is looked at afresh.
TEST(SizeDateAhead, EveryLookIsTheFilesAsItIs) {
  TTempDir dir;
  std::vector<TPatchItem> items(1000);
  std::vector<const TPatchItem*> list;
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].Original.FileName = "f" + std::to_string(i);
    if (i % 7 != 3) dir.WriteFile(items[i].Original.FileName, std::string(i, 'x'));
    list.push_back(&items[i]);
  }
  for (int round = 0; round < 3; ++round) {
    TSizeDateAhead ahead(list, dir.File(""));
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string path = dir.File(items[i].Original.FileName);
      const TFileSizeAndDate look = ahead.Take(items[i], path);
      const TFileSizeAndDate direct = GetFileSizeAndDosDate(path);
      ASSERT_EQ(look.Size, i % 7 == 3 ? -1 : static_cast<int64_t>(i)) << i;
      EXPECT_EQ(look.DosDate, direct.DosDate) << i;
      if (i == 501) {
        dir.WriteFile(items[i].Original.FileName, "changed");
        EXPECT_EQ(ahead.Take(items[i], path).Size, 7) << "a second look is a fresh one";
      }
    }
    dir.WriteFile(items[501].Original.FileName, std::string(501, 'x'));
  }
}

}  // namespace
}  // namespace quor
