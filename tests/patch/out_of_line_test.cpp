#include "patch/out_of_line.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace quor {
namespace {

using THash = std::array<int, 4>;

TEST(OutOfLine, HoldsAValueOrNoneAndCopiesDeeply) {
  TOutOfLine<THash> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(std::optional<THash>(empty), std::nullopt);
  TOutOfLine<THash> held = THash{1, 2, 3, 4};
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)[2], 3);
  TOutOfLine<THash> copy = held;
  (*copy)[0] = 9;
  EXPECT_EQ((*held)[0], 1) << "a copy has its own value";
  EXPECT_FALSE(copy == held);
  copy = held;
  EXPECT_TRUE(copy == held);
  EXPECT_TRUE(held == (THash{1, 2, 3, 4}));
  // Holding nothing differs from holding four zeros; two empty holders are equal.
  EXPECT_FALSE(empty == (THash{0, 0, 0, 0}));
  EXPECT_TRUE(empty == TOutOfLine<THash>());
  EXPECT_FALSE(empty == held);
  EXPECT_TRUE(held == std::optional<THash>(THash{1, 2, 3, 4}));
  // Assigning an optional without a value empties a holder that had one.
  held = std::optional<THash>();
  EXPECT_FALSE(held);
}

TEST(OutOfLineList, HoldsItsItemsAndCopiesDeeply) {
  TOutOfLineList<int> list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_TRUE(list == std::vector<int>());
  list.push_back(1);
  list.push_back(2);
  EXPECT_TRUE(list == (std::vector<int>{1, 2}));
  TOutOfLineList<int> copy = list;
  copy.push_back(3);
  EXPECT_EQ(list.size(), 2u) << "a copy has its own items";
  EXPECT_EQ(copy[2], 3);
  EXPECT_FALSE(copy == list);
  EXPECT_EQ(std::vector<int>(copy), (std::vector<int>{1, 2, 3}));
  // Assignment replaces the items instead of adding to them: {1, 2} becomes {7}.
  list = {7};
  EXPECT_TRUE(list == (std::vector<int>{7}));
  list = std::vector<int>();
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace quor
