/*
 * Checks the map from strings to pointers, starting with its hash, bucket and growth-threshold
 * functions and going on to lookup, replacement, removal and iteration. Keys are compared without
 * regard to ASCII letter case, and the map stores pointers to values that the tests own. Several
 * tests pin the exact walk order, which follows from the bucket numbers and the order within
 * chains, so a change to hashing or growth shows up here. Iterators are expected to notice changes
 * to the set of keys and then refuse use.
 */
#include "patch/string_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace quor {
namespace {

// The keys in the order the iterator walks them.
template <typename T>
std::vector<std::string> WalkKeys(const tStringHash<T>& map) {
  std::vector<std::string> keys;
  // A null value marks the end of the walk. That is unambiguous because Put refuses null values.
  for (auto it = map.GetIterator(); it.Value() != nullptr; it.Next()) keys.push_back(it.Key());
  return keys;
}

TEST(StringHashFunction, FoldsOnlyAsciiLettersIntoTheHash) {
  EXPECT_EQ(StringNoCaseHash(""), 0u);
  // The hash multiplies by 31 before adding the next byte: ((97 * 31) + 98) * 31 + 99 = 96354.
  EXPECT_EQ(StringNoCaseHash("abc"), 97u * 31 * 31 + 98u * 31 + 99u);
  EXPECT_EQ(StringNoCaseHash("ABC"), StringNoCaseHash("abc"));
  // Long enough to wrap around 32 bits several times.
  EXPECT_EQ(StringNoCaseHash("System\\Data.pak"), 0x35691B63u);
  // Cyrillic letters are not folded: "Ф" and "ф" hash differently.
  EXPECT_NE(StringNoCaseHash("\xD0\xA4"), StringNoCaseHash("\xD1\x84"));
}

TEST(StringHashFunction, BucketUsesTheMagnitudeOfTheSignedHash) {
  struct TCase {
    uint32_t hash;
    size_t buckets;
    size_t expected;
  };
  // The hash is read as a signed number and its magnitude taken modulo the bucket count:
  // 0xFFFFFFF6 is -10, so with 21 buckets it lands in 10. 0x80000000 has no positive signed
  // counterpart, so its magnitude has to be handled as unsigned.
  constexpr TCase kCases[] = {
      {0, 10, 0},
      {97, 10, 7},
      {0x7FFFFFFFu, 10, 7},
      {0xFFFFFFFFu, 10, 1},   // -1
      {0xFFFFFFF6u, 21, 10},  // -10
      {0x80000000u, 10, 8},   // the smallest negative value: 2147483648 % 10
      {0x80000000u, 21, 2147483648u % 21},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hash << " over " << std::dec << c.buckets);
    EXPECT_EQ(HashBucketIndex(c.hash, c.buckets), c.expected);
  }
}

TEST(StringHashFunction, ThresholdIsThreeQuartersRoundedHalfToEven) {
  struct TCase {
    size_t buckets;
    size_t threshold;
  };
  // Exact halves go to the even neighbour: 10 buckets give 7.5 and so 8, 14 give 10.5 and so 10,
  // 18 give 13.5 and so 14. Others round as usual, such as 43 with 32.25 and so 32.
  constexpr TCase kCases[] = {{10, 8}, {21, 16}, {43, 32}, {87, 65}, {1, 1},
                              {2, 2},  {6, 4},   {14, 10}, {18, 14}, {4, 3}};
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.buckets);
    EXPECT_EQ(HashGrowthThreshold(c.buckets), c.threshold);
  }
}

TEST(StringHash, GrowsAtTheTenthKeyNotTheNinthAndThenAtTheEighteenth) {
  tStringHash<int> map;
  // Sized once and not changed afterwards, since the map holds the addresses of the elements.
  std::vector<int> values(18);
  EXPECT_EQ(map.BucketCount(), 10u);
  for (int i = 0; i < 18; ++i) {
    SCOPED_TRACE(i + 1);
    ASSERT_TRUE(map.Put("key" + std::to_string(i), &values[static_cast<size_t>(i)]));
    // The table grows when the entries already present exceed the threshold: 9 are more than 8
    // with 10 buckets, 17 more than 16 with 21. The new size is twice the old plus one, so 10, 21,
    // 43.
    const size_t expected_buckets = i + 1 <= 9 ? 10u : i + 1 <= 17 ? 21u : 43u;
    EXPECT_EQ(map.BucketCount(), expected_buckets);
  }
  // Looks the keys up in the other letter case after two growths, so the entries must have been
  // moved to buckets that still match the folded hash.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(map.GetValue("KEY" + std::to_string(i)), &values[static_cast<size_t>(i)]);
}

TEST(StringHash, PutOfAKeyDifferingInLatinCaseReplacesTheValueAndKeepsTheFirstKeyText) {
  tStringHash<int> map;
  int first = 1;
  int second = 2;
  EXPECT_TRUE(map.Put("system\\a.dat", &first));
  auto it = map.GetIterator();
  EXPECT_FALSE(map.Put("System\\A.DAT", &second));
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.GetValue("SYSTEM\\a.dat"), &second);
  // A replacement is not a structural change: the iterator made before it still works.
  ASSERT_TRUE(it.IsValid());
  EXPECT_EQ(it.Key(), "system\\a.dat");
  EXPECT_EQ(it.Value(), &second);
}

TEST(StringHash, KeysDifferingInCyrillicCaseAreDifferentKeys) {
  tStringHash<int> map;
  int lower = 1;
  int upper = 2;
  EXPECT_TRUE(map.Put("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.dat", &lower));  // "файл.dat"
  EXPECT_TRUE(map.Put("\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.dat", &upper));  // "ФАЙЛ.dat"
  EXPECT_EQ(map.Count(), 2u);
  // Only the extension changes case here, which is folded; the Cyrillic part has to match byte for
  // byte.
  EXPECT_EQ(map.GetValue("\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.DAT"), &lower);
  EXPECT_EQ(map.GetValue("\xD0\xA4\xD0\x90\xD0\x99\xD0\x9B.DAT"), &upper);
}

TEST(StringHash, LookupNeedsTheWholeKey) {
  tStringHash<int> map;
  int value = 0;
  map.Put("abc", &value);
  EXPECT_EQ(map.GetValue("ab"), nullptr);
  EXPECT_EQ(map.GetValue("abcd"), nullptr);
  EXPECT_EQ(map.GetValue(""), nullptr);
  EXPECT_TRUE(map.ContainsKey("ABC"));
  EXPECT_FALSE(map.ContainsKey("abd"));
}

TEST(StringHash, IteratesBucketsInOrderWithTheNewestEntryOfAChainFirst) {
  tStringHash<int> map;
  int value = 0;
  // Hashes: "a" 97 and "k" 107 share bucket 7, "b" 98 is in 8, "(" 40 in 0.
  for (const char* key : {"a", "k", "b", "("}) map.Put(key, &value);
  EXPECT_EQ(WalkKeys(map), (std::vector<std::string>{"(", "k", "a", "b"}));
}

TEST(StringHash, GrowthMovesEachChainHeadToTailOntoNewChainHeads) {
  tStringHash<int> map;
  int value = 0;
  // "aa" (3104) and "gy" (3314) share a bucket with 10 buckets (4) and with 21 (17).
  map.Put("aa", &value);
  map.Put("gy", &value);
  // Gives the index of a key in the walk, or the length of the list if the key is absent.
  const auto position = [](const std::vector<std::string>& keys, const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) - keys.begin();
  };
  std::vector<std::string> keys = WalkKeys(map);
  EXPECT_LT(position(keys, "gy"), position(keys, "aa"));
  // Eight more keys after the first two make ten, the number that triggers the first growth.
  for (int i = 0; i < 8; ++i) map.Put("filler" + std::to_string(i), &value);
  ASSERT_EQ(map.BucketCount(), 21u);
  keys = WalkKeys(map);
  // The old chain is read from its head, "gy" then "aa", and each entry is put at the head of its
  // new chain. That leaves "aa" in front, the reverse of the order before.
  EXPECT_LT(position(keys, "aa"), position(keys, "gy"));
}

TEST(StringHash, WalkVisitsEveryEntryOnceAcrossSeveralGrowths) {
  tStringHash<int> map;
  std::vector<int> values(1000);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = static_cast<int>(i);
    ASSERT_TRUE(map.Put("Folder\\File" + std::to_string(i) + ".dat", &values[static_cast<size_t>(i)]));
  }
  EXPECT_EQ(map.Count(), values.size());
  std::multiset<int> seen;
  for (auto it = map.GetIterator(); const int* value = it.Value(); it.Next()) {
    // The value is the index used to build the key, so key and value can be checked against each
    // other wherever the walk stands.
    EXPECT_EQ(it.Key(), "Folder\\File" + std::to_string(*value) + ".dat");
    seen.insert(*value);
  }
  ASSERT_EQ(seen.size(), values.size());
  // 1000 visits with 1000 distinct values mean that none was skipped or seen twice.
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), values.size());
}

TEST(StringHash, EmptyMapYieldsNoValueAtOnce) {
  tStringHash<int> map;
  auto it = map.GetIterator();
  EXPECT_EQ(it.Value(), nullptr);
  EXPECT_FALSE(it.IsValidEntry());
  EXPECT_FALSE(it.HasNext());
  // Past the end Value returns null, but Key has nothing to return and throws.
  EXPECT_THROW(it.Key(), std::logic_error);
  it.Next();  // stays past the end
  EXPECT_EQ(it.Value(), nullptr);
}

TEST(StringHash, HasNextTellsWhetherNextLandsOnAnEntry) {
  tStringHash<int> map;
  int value = 0;
  for (const char* key : {"a", "k", "b"}) map.Put(key, &value);
  auto it = map.GetIterator();
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    EXPECT_TRUE(it.IsValidEntry());
    // "k" and "a" share a chain and "b" is in the next bucket, so HasNext must look beyond the end
    // of a chain. Only the third and last entry has no successor.
    EXPECT_EQ(it.HasNext(), step < 2);
    it.Next();
  }
  EXPECT_EQ(it.Value(), nullptr);
}

TEST(StringHash, RemoveHandsBackTheValueAndForgetsTheKey) {
  tStringHash<int> map;
  int a = 1;
  int k = 2;
  map.Put("a", &a);
  map.Put("k", &k);  // same chain as "a", at its head
  // "a" stands behind "k", so this unlinks an entry from the middle or end of a chain; removing
  // "K" later takes the head.
  EXPECT_EQ(map.Remove("A"), &a);
  EXPECT_EQ(map.Remove("a"), nullptr);
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.GetValue("k"), &k);
  EXPECT_EQ(map.Remove("K"), &k);
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.GetIterator().Value(), nullptr);
}

TEST(StringHash, ClearEmptiesTheMapAndItStaysUsable) {
  tStringHash<int> map;
  std::vector<int> values(12);
  for (size_t i = 0; i < values.size(); ++i) map.Put(std::to_string(i), &values[i]);
  map.Clear();
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.GetValue("3"), nullptr);
  EXPECT_EQ(map.GetIterator().Value(), nullptr);
  // Put returns true because the key counts as new again after Clear.
  EXPECT_TRUE(map.Put("3", &values[3]));
  EXPECT_EQ(map.GetValue("3"), &values[3]);
}

TEST(StringHash, NullValueIsRefused) {
  tStringHash<int> map;
  EXPECT_THROW(map.Put("a", nullptr), std::invalid_argument);
  EXPECT_EQ(map.Count(), 0u);
}

TEST(StringHash, StructuralChangesInvalidateIteratorsAndOthersDoNot) {
  struct TCase {
    const char* name;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*change)(tStringHash<int>&, int*);
    bool invalidates;
  };
  // What counts is whether the set of keys changes, not which method is called: Put and Remove
  // appear both with and without effect on it. Two entries plus one stay well below the growth
  // threshold, so growth plays no part here.
  const TCase kCases[] = {
      {"put new key", [](tStringHash<int>& m, int* v) { m.Put("new", v); }, true},
      {"put existing key", [](tStringHash<int>& m, int* v) { m.Put("B", v); }, false},
      {"remove existing key", [](tStringHash<int>& m, int*) { m.Remove("a"); }, true},
      {"remove missing key", [](tStringHash<int>& m, int*) { m.Remove("zz"); }, false},
      {"clear", [](tStringHash<int>& m, int*) { m.Clear(); }, true},
      {"lookups", [](tStringHash<int>& m, int*) { m.GetValue("a"), m.ContainsKey("b"); }, false},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    tStringHash<int> map;
    int value = 0;
    map.Put("a", &value);
    map.Put("b", &value);
    auto it = map.GetIterator();
    c.change(map, &value);
    EXPECT_EQ(it.IsValid(), !c.invalidates);
    if (!c.invalidates) {
      EXPECT_NO_THROW(it.Value());
      continue;
    }
    // Runs one iterator operation and requires both the exception type and its exact text.
    const auto expect_invalid = [](auto operation) {
      try {
        operation();
        ADD_FAILURE() << "no exception";
      } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Iterator no longer valid");
      }
    };
    expect_invalid([&] { it.Value(); });
    expect_invalid([&] { it.Next(); });
    expect_invalid([&] { it.Key(); });
    expect_invalid([&] { it.HasNext(); });
    expect_invalid([&] { it.IsValidEntry(); });
  }
}

TEST(StringHash, GrowthInvalidatesIterators) {
  tStringHash<int> map;
  int value = 0;
  // Nine keys still fit the first 10 buckets; the tenth, added after the iterator is made, causes
  // the growth.
  for (int i = 0; i < 9; ++i) map.Put(std::to_string(i), &value);
  auto it = map.GetIterator();
  map.Put("9", &value);
  ASSERT_EQ(map.BucketCount(), 21u);
  EXPECT_FALSE(it.IsValid());
  EXPECT_THROW(it.Next(), std::logic_error);
}

TEST(StringHash, KeysWithEqualHashesStayDistinct) {
  // 31 * '0' + '@' == 31 * '1' + '!', so every string of such pairs hashes alike.
  std::vector<std::string> keys{""};
  // Each round doubles the number of keys and adds two characters, ending with 64 keys of 12
  // characters. The pairs match because 31 * 48 + 64 and 31 * 49 + 33 are both 1552.
  for (int block = 0; block < 6; ++block) {
    std::vector<std::string> longer;
    for (const std::string& key : keys) {
      longer.push_back(key + "0@");
      longer.push_back(key + "1!");
    }
    keys = std::move(longer);
  }
  // The first key is all "0@" and the last all "1!", the two that differ most.
  ASSERT_EQ(StringNoCaseHash(keys.front()), StringNoCaseHash(keys.back()));
  tStringHash<int> map;
  std::vector<int> values(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) ASSERT_TRUE(map.Put(keys[i], &values[static_cast<size_t>(i)]));
  EXPECT_EQ(map.Count(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(map.GetValue(keys[i]), &values[i]);
  // Equal hashes keep all 64 keys in one chain at any bucket count, so lookups depend on comparing
  // the key text. Removing one from inside the chain must leave its neighbours reachable.
  EXPECT_EQ(map.Remove(keys[7]), &values[7]);
  EXPECT_EQ(map.GetValue(keys[7]), nullptr);
  EXPECT_EQ(map.GetValue(keys[8]), &values[8]);
}

}  // namespace
}  // namespace quor
