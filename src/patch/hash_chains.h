#pragma once
// tHashChains: the bucket chains of the string-keyed maps (tStringHash, TPatchMap), over
// entries numbered in the order they were made. What an entry holds (its key text, its
// value) is the map's; the chains keep each entry's hash and its successor, and with them
// the maps' whole order: buckets in ascending index, each chain from head to tail, a new
// entry put at its chain's head, growth to 2 * buckets + 1 once the entries are more than
// three quarters of the buckets, moving old buckets in ascending order, each chain head to
// tail, onto the heads of the new chains. Not thread-safe.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "patch/chunked_array.h"
#include "shell/text_utils.h"

namespace quor {

// h = h * 31 + lower(byte) over the key's bytes, wrapping at 32 bits.
constexpr uint32_t StringNoCaseHash(std::string_view key) {
  uint32_t hash = 0;
  for (const char c : key) hash = hash * 31u + static_cast<unsigned char>(AsciiLower(c));
  return hash;
}

// The hash is signed in the table's arithmetic; its magnitude taken as unsigned keeps the
// smallest negative value (0x80000000) a valid index too.
constexpr size_t HashBucketIndex(uint32_t hash, size_t bucket_count) {
  const uint32_t magnitude = (hash & 0x80000000u) ? 0u - hash : hash;
  return magnitude % bucket_count;
}

// bucket_count * 0.75 rounded to nearest, ties to even: 10 -> 8, 21 -> 16, 43 -> 32.
constexpr size_t HashGrowthThreshold(size_t bucket_count) {
  size_t threshold = bucket_count * 3 / 4;
  const size_t remainder = bucket_count * 3 % 4;
  if (remainder > 2 || (remainder == 2 && threshold % 2 == 1)) ++threshold;
  return threshold;
}

class tHashChains {
 public:
  static constexpr uint32_t kNoEntry = UINT32_MAX;
  static constexpr size_t kDefaultBucketCount = 10;

  // Where a walk stands: the current entry (kNoEntry past the end) and its bucket.
  struct TPosition {
    size_t Bucket = 0;
    uint32_t Entry = kNoEntry;
  };

  explicit tHashChains(size_t initial_bucket_count = kDefaultBucketCount)
      : heads_(initial_bucket_count == 0 ? 1 : initial_bucket_count, kNoEntry),
        threshold_(HashGrowthThreshold(heads_.size())) {}

  // The first entry of the hash's chain that `equal` accepts, or kNoEntry.
  template <typename TEqual>
  uint32_t Find(uint32_t hash, TEqual&& equal) const {
    for (uint32_t entry = heads_[HashBucketIndex(hash, heads_.size())]; entry != kNoEntry;
         entry = links_[entry].Next) {
      if (links_[entry].Hash == hash && equal(entry)) return entry;
    }
    return kNoEntry;
  }

  // Makes entry number EntryCount() with this hash, at the head of its chain, growing the
  // buckets first when they are due. Throws std::length_error past 2^32 - 1 entries.
  uint32_t Add(uint32_t hash) {
    if (links_.size() >= kNoEntry) throw std::length_error("tHashChains: too many entries");
    ++modification_count_;
    if (count_ > threshold_) Grow();
    const auto entry = static_cast<uint32_t>(links_.size());
    uint32_t& head = heads_[HashBucketIndex(hash, heads_.size())];
    links_.push_back({hash, head});
    head = entry;
    ++count_;
    return entry;
  }

  // Takes the first entry of the hash's chain that `equal` accepts out of its chain and
  // returns it (its number is not used again until Clear), or kNoEntry.
  template <typename TEqual>
  uint32_t Unlink(uint32_t hash, TEqual&& equal) {
    uint32_t* link = &heads_[HashBucketIndex(hash, heads_.size())];
    while (*link != kNoEntry) {
      const uint32_t entry = *link;
      if (links_[entry].Hash == hash && equal(entry)) {
        *link = links_[entry].Next;
        --count_;
        ++modification_count_;
        return entry;
      }
      link = &links_[entry].Next;
    }
    return kNoEntry;
  }

  void Clear() {
    std::fill(heads_.begin(), heads_.end(), kNoEntry);
    links_.clear();
    count_ = 0;
    ++modification_count_;
  }

  // Entries in their chains.
  size_t Count() const { return count_; }
  // Entries made since the last Clear, unlinked ones included: the numbers in use.
  size_t EntryCount() const { return links_.size(); }
  size_t BucketCount() const { return heads_.size(); }
  uint64_t ModificationCount() const { return modification_count_; }

  TPosition First() const { return SeekFrom(0); }
  TPosition After(TPosition at) const {
    if (at.Entry == kNoEntry) return at;
    const uint32_t next = links_[at.Entry].Next;
    return next != kNoEntry ? TPosition{at.Bucket, next} : SeekFrom(at.Bucket + 1);
  }

 private:
  struct TLink {
    uint32_t Hash = 0;
    uint32_t Next = kNoEntry;
  };

  TPosition SeekFrom(size_t bucket) const {
    for (; bucket < heads_.size(); ++bucket) {
      if (heads_[bucket] != kNoEntry) return {bucket, heads_[bucket]};
    }
    return {heads_.size(), kNoEntry};
  }

  void Grow() {
    std::vector<uint32_t> grown(heads_.size() * 2 + 1, kNoEntry);
    for (uint32_t head : heads_) {
      while (head != kNoEntry) {
        TLink& link = links_[head];
        const uint32_t next = link.Next;
        uint32_t& target = grown[HashBucketIndex(link.Hash, grown.size())];
        link.Next = target;
        target = head;
        head = next;
      }
    }
    heads_ = std::move(grown);
    threshold_ = HashGrowthThreshold(heads_.size());
    ++modification_count_;
  }

  std::vector<uint32_t> heads_;
  tChunkedArray<TLink> links_;
  size_t threshold_;
  size_t count_ = 0;
  uint64_t modification_count_ = 0;
};

// Walks a map's chains. TMap gives TValue, Chains(), ValueAt(entry) and KeyAt(entry). Every
// operation except IsValid throws std::logic_error("Iterator no longer valid") once the map
// has had an entry inserted or removed, has grown or has been cleared since the iterator
// was made.
template <typename TMap>
class tMapIterator {
 public:
  explicit tMapIterator(const TMap& map)
      : map_(&map),
        expected_modification_count_(map.Chains().ModificationCount()),
        at_(map.Chains().First()) {}

  // The current value; nullptr once Next has moved past the last entry.
  typename TMap::TValue* Value() const {
    CheckValid();
    return at_.Entry != tHashChains::kNoEntry ? map_->ValueAt(at_.Entry) : nullptr;
  }

  // The current key as first stored; throws std::logic_error("The entry is not valid")
  // past the end.
  const std::string& Key() const {
    CheckValid();
    if (at_.Entry == tHashChains::kNoEntry) throw std::logic_error("The entry is not valid");
    return map_->KeyAt(at_.Entry);
  }

  // Moves to the next entry; past the end it stays there.
  void Next() {
    CheckValid();
    at_ = map_->Chains().After(at_);
  }

  // Whether there is a current entry.
  bool IsValidEntry() const {
    CheckValid();
    return at_.Entry != tHashChains::kNoEntry;
  }

  // Whether Next would land on an entry.
  bool HasNext() const {
    CheckValid();
    return at_.Entry != tHashChains::kNoEntry &&
           map_->Chains().After(at_).Entry != tHashChains::kNoEntry;
  }

  // Whether the map is structurally unchanged since the iterator was made.
  bool IsValid() const {
    return map_->Chains().ModificationCount() == expected_modification_count_;
  }

 private:
  void CheckValid() const {
    if (!IsValid()) throw std::logic_error("Iterator no longer valid");
  }

  const TMap* map_;
  uint64_t expected_modification_count_;
  tHashChains::TPosition at_;
};

}  // namespace quor
