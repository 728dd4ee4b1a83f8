/*
 * Grows arrays one push at a time and checks that every element keeps its address and value, then
 * that removal from the end leaves the array ready for further pushes.
 */
#include "patch/chunked_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor {
namespace {

TEST(ChunkedArray, ElementsKeepTheirPlaceAndValueAcrossChunks) {
  tChunkedArray<std::string, 4> array;
  std::vector<const std::string*> places;
  for (int i = 0; i < 19; ++i) {
    const std::string& added = array.push_back("item " + std::to_string(i));
    EXPECT_EQ(&added, &array[static_cast<size_t>(i)]);
    places.push_back(&added);
  }
  // The saved addresses are compared only after the last push, so a later push that moved earlier
  // elements would show.
  ASSERT_EQ(array.size(), 19u);
  for (size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(&array[i], places[i]);
    EXPECT_EQ(array[i], "item " + std::to_string(i));
  }
}

TEST(ChunkedArray, PopBackAndClearTakeElementsBack) {
  tChunkedArray<std::string, 4> array;
  for (int i = 0; i < 5; ++i) array.push_back(std::to_string(i));
  array.pop_back();
  array.pop_back();
  ASSERT_EQ(array.size(), 3u);
  // Five elements less two leave indexes 0 to 2, so this push takes index 3 again.
  EXPECT_EQ(array.push_back("again"), "again");
  EXPECT_EQ(array[3], "again");
  EXPECT_EQ(array[2], "2");
  array.clear();
  EXPECT_TRUE(array.empty());
  EXPECT_EQ(array.push_back("first"), "first");
  EXPECT_EQ(array.size(), 1u);
}

}  // namespace
}  // namespace quor
