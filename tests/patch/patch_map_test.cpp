/*
 * Checks the patch map's order, its key rules and how long its items live. The walk is compared
 * step by step with a tStringHash given the same puts; the other tests hold on to item pointers
 * and iterators while the map is changed. Pointers to items outlast replacement, growth and Clear,
 * whereas an iterator is invalidated once the map grows.
 */
#include "patch/patch_map.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "patch/string_hash.h"

namespace quor {
namespace {

TPatchItem Item(const std::string& name, int64_t size = 0) {
  TPatchItem item;
  item.Original.FileName = name;
  item.Original.Size = size;
  return item;
}

// The run checks files in the map's order (engine/check_order.h), and the cache numbers
// its values in it: the patch map walks exactly as tStringHash does for the same puts,
// through growths and replaced keys.
TEST(PatchMap, WalksInTheOrderOfTheStringHashForTheSamePuts) {
  std::vector<std::string> names;
  for (int i = 0; i < 700; ++i)
    names.push_back("Folder" + std::to_string(i % 7) + "\\File" + std::to_string(i) + ".dat");
  // These 54 names repeat earlier ones in upper case, as i % 7 gives the same folder for the same
  // i. They replace values and must add no keys.
  for (int i = 0; i < 700; i += 13)
    names.push_back("FOLDER" + std::to_string(i % 7) + "\\FILE" + std::to_string(i) + ".DAT");
  names.push_back("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.dat");  // "файл.dat"
  // Only Latin letters are folded, so the two Cyrillic spellings stay separate.
  names.push_back("\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.dat");  // "ФАЙЛ.dat": another key
  TPatchMap map;
  tStringHash<const std::string> reference;
  for (const std::string& name : names) {
    const bool added = map.Put(Item(name));
    // The reference stores pointers into `names`, which is complete by now; adding to the vector
    // after this could leave them dangling.
    EXPECT_EQ(added, reference.Put(name, &name)) << name;
  }
  ASSERT_EQ(map.Count(), reference.Count());
  auto ours = map.GetIterator();
  auto theirs = reference.GetIterator();
  for (size_t walked = 0;; ++walked) {
    SCOPED_TRACE(walked);
    // Both walks must end at the same step; a null value marks the end.
    ASSERT_EQ(ours.Value() == nullptr, theirs.Value() == nullptr);
    if (!ours.Value()) break;
    EXPECT_EQ(ours.Key(), theirs.Key());
    EXPECT_EQ(ours.Value()->Original.FileName, *theirs.Value());
    EXPECT_EQ(ours.HasNext(), theirs.HasNext());
    ours.Next();
    theirs.Next();
  }
}

TEST(PatchMap, AKeyPutAgainKeepsItsTextAndTheReplacedItemWhereItWas) {
  TPatchMap map;
  ASSERT_TRUE(map.Put(Item("system\\a.dat", 1)));
  const TPatchItem* first = map.GetValue("system\\a.dat");
  ASSERT_NE(first, nullptr);
  auto it = map.GetIterator();
  EXPECT_FALSE(map.Put(Item("SYSTEM\\A.DAT", 2)));
  EXPECT_TRUE(it.IsValid()) << "a replaced value is no structural change";
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(it.Key(), "system\\a.dat");
  EXPECT_EQ(it.Value()->Original.FileName, "SYSTEM\\A.DAT");
  EXPECT_EQ(map.GetValue("System\\A.dat")->Original.Size, 2);
  // The replaced item is still there and unchanged, however much the map grows after.
  for (int i = 0; i < 5000; ++i) map.Put(Item("f" + std::to_string(i)));
  EXPECT_EQ(first->Original.FileName, "system\\a.dat");
  EXPECT_EQ(first->Original.Size, 1);
  EXPECT_FALSE(it.IsValid());
  // Using an outdated iterator throws instead of returning an item from the changed map.
  EXPECT_THROW(it.Value(), std::logic_error);
}

TEST(PatchMap, ItemsNeverMoveAsTheMapGrows) {
  TPatchMap map;
  std::vector<const TPatchItem*> items;
  for (int i = 0; i < 5000; ++i) {
    map.Put(Item("f" + std::to_string(i), i));
    items.push_back(map.GetValue("f" + std::to_string(i)));
  }
  for (int i = 0; i < 5000; ++i) {
    SCOPED_TRACE(i);
    // The lookup uses the other case and must still return the very pointer saved at insertion.
    EXPECT_EQ(map.GetValue("F" + std::to_string(i)), items[static_cast<size_t>(i)]);
    EXPECT_EQ(items[static_cast<size_t>(i)]->Original.Size, i);
  }
}

TEST(PatchMap, ClearEmptiesTheIndexAndKeepsTheItemsUntilTheyAreFreed) {
  TPatchMap map;
  map.Put(Item("a", 1));
  map.Put(Item("b", 2));
  const TPatchItem* kept = map.GetValue("b");
  map.Clear();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.GetValue("b"), nullptr);
  EXPECT_FALSE(map.ContainsKey("a"));
  EXPECT_EQ(map.GetIterator().Value(), nullptr);
  EXPECT_EQ(kept->Original.Size, 2);  // still readable (ASan would report a freed item)
  EXPECT_TRUE(map.Put(Item("B", 3)));
  EXPECT_EQ(map.GetValue("b")->Original.Size, 3);
  // After Clear the old key text is gone too: the new put sets "B", where a replacement would have
  // kept "b".
  EXPECT_EQ(map.GetIterator().Key(), "B");
  // This frees the items, so `kept` must not be read from here on. The map itself stays usable.
  map.ClearAndFreeValues();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_TRUE(map.Put(Item("c", 4)));
  EXPECT_EQ(map.GetValue("C")->Original.Size, 4);
}

}  // namespace
}  // namespace quor
