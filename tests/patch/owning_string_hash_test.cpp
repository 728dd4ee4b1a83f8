/*
 * Checks who frees the items held by tOwningStringHash and when. Each TCounted adds to a tally by
 * id in its destructor, and the tests compare that tally after replacing, clearing, freeing and
 * destroying the map. The tally belongs to the fixture, so it outlives the maps declared inside
 * the tests and can still be read once they are gone.
 */
#include "patch/owning_string_hash.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

namespace quor {
namespace {

// Records how often each instance is destroyed.
class TCounted {
 public:
  explicit TCounted(int id, std::map<int, int>& destroyed) : id_(id), destroyed_(destroyed) {}
  ~TCounted() { ++destroyed_[id_]; }
  TCounted(const TCounted&) = delete;
  TCounted& operator=(const TCounted&) = delete;
  int Id() const { return id_; }

 private:
  int id_;
  // A reference, so the tally must outlive the instance, whose destructor writes to it.
  std::map<int, int>& destroyed_;
};

class OwningStringHash : public testing::Test {
 protected:
  std::unique_ptr<TCounted> Make(int id) { return std::make_unique<TCounted>(id, destroyed_); }
  std::map<int, int> destroyed_;
};

TEST_F(OwningStringHash, ClearAndFreeValuesFreesEveryItemOnceIncludingReplacedOnes) {
  tOwningStringHash<TCounted> map;
  for (int id = 0; id < 12; ++id) EXPECT_TRUE(map.Put("file" + std::to_string(id), Make(id)));
  // Put returns false for a replacement, and the displaced item stays owned by the map: ids 3 and
  // 100 are both still alive after the next line.
  EXPECT_FALSE(map.Put("FILE3", Make(100)));
  EXPECT_FALSE(map.Put("File3", Make(101)));
  EXPECT_EQ(map.Count(), 12u);
  const TCounted* kept = map.GetValue("file3");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Id(), 101);
  EXPECT_TRUE(destroyed_.empty());

  map.ClearAndFreeValues();
  EXPECT_EQ(map.Count(), 0u);
  // 12 first items plus the 2 replacements, 100 and 101, make 14 ids.
  ASSERT_EQ(destroyed_.size(), 14u);
  for (const auto& [id, times] : destroyed_) {
    SCOPED_TRACE(id);
    EXPECT_EQ(times, 1);
  }
  // Nothing is left to free a second time.
  map.ClearAndFreeValues();
  EXPECT_EQ(destroyed_.size(), 14u);
}

TEST_F(OwningStringHash, ReplacedItemStaysAliveWhileTheMapLives) {
  tOwningStringHash<TCounted> map;
  map.Put("a", Make(1));
  const TCounted* replaced = map.GetValue("a");
  map.Put("A", Make(2));
  EXPECT_EQ(destroyed_.count(1), 0u);
  EXPECT_EQ(replaced->Id(), 1);  // still readable (ASan would report a freed item)
}

TEST_F(OwningStringHash, ClearKeepsTheItemsAndDestructionFreesThem) {
  const TCounted* kept = nullptr;
  {
    tOwningStringHash<TCounted> map;
    map.Put("a", Make(1));
    map.Put("b", Make(2));
    kept = map.GetValue("b");
    map.Clear();
    EXPECT_EQ(map.Count(), 0u);
    EXPECT_EQ(map.GetValue("b"), nullptr);
    EXPECT_TRUE(destroyed_.empty());
    EXPECT_EQ(kept->Id(), 2);
    // Put after Clear shows that items from before and after it are freed together.
    map.Put("c", Make(3));
  }
  EXPECT_EQ(destroyed_, (std::map<int, int>{{1, 1}, {2, 1}, {3, 1}}));
}

TEST_F(OwningStringHash, NullItemIsRefused) {
  tOwningStringHash<TCounted> map;
  EXPECT_THROW(map.Put("a", nullptr), std::invalid_argument);
  EXPECT_EQ(map.Count(), 0u);
}

}  // namespace
}  // namespace quor
