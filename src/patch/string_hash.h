#pragma once
// tStringHash: a chained hash map from text keys to values it does not own, with a
// fail-fast iterator. Keys match with the ASCII letters A-Z folded and nothing else,
// so "System\A.dat" and "system\a.dat" are one key while Cyrillic case still differs.
// Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

template <typename T>
class tStrHashIterator;

template <typename T>
class tStringHash {
 public:
  static constexpr size_t kDefaultBucketCount = 10;

  explicit tStringHash(size_t initial_bucket_count = kDefaultBucketCount)
      : buckets_(initial_bucket_count == 0 ? 1 : initial_bucket_count),
        threshold_(HashGrowthThreshold(buckets_.size())) {}
  ~tStringHash() { Clear(); }
  // Iterators point back at the map, so it stays where it was made.
  tStringHash(const tStringHash&) = delete;
  tStringHash& operator=(const tStringHash&) = delete;

  // The value under an equal key, or nullptr.
  T* GetValue(std::string_view key) const {
    const TEntry* entry = Find(key, StringNoCaseHash(key));
    return entry ? entry->value : nullptr;
  }

  bool ContainsKey(std::string_view key) const {
    return Find(key, StringNoCaseHash(key)) != nullptr;
  }

  // Inserts, or replaces the value of an equal key. A replacement keeps the stored key text
  // and leaves iterators valid; the old value is not freed. True when a new entry was made.
  // Throws std::invalid_argument for a null value: nullptr is the iterator's end mark.
  bool Put(std::string_view key, T* value) {
    if (value == nullptr) throw std::invalid_argument("tStringHash::Put: null value");
    const uint32_t hash = StringNoCaseHash(key);
    if (TEntry* existing = Find(key, hash)) {
      existing->value = value;
      return false;
    }
    ++modification_count_;
    if (count_ > threshold_) Grow();
    std::unique_ptr<TEntry>& head = buckets_[HashBucketIndex(hash, buckets_.size())];
    auto entry = std::make_unique<TEntry>();
    entry->key.assign(key);
    entry->hash = hash;
    entry->value = value;
    entry->next = std::move(head);
    head = std::move(entry);
    ++count_;
    return true;
  }

  // Deletes the entry and hands back its value (not freed); nullptr when there was none.
  T* Remove(std::string_view key) {
    const uint32_t hash = StringNoCaseHash(key);
    std::unique_ptr<TEntry>* link = &buckets_[HashBucketIndex(hash, buckets_.size())];
    while (*link) {
      if ((*link)->hash == hash && EqualsNoCase((*link)->key, key)) {
        T* value = (*link)->value;
        *link = std::move((*link)->next);
        --count_;
        ++modification_count_;
        return value;
      }
      link = &(*link)->next;
    }
    return nullptr;
  }

  size_t Count() const { return count_; }
  size_t BucketCount() const { return buckets_.size(); }

  // Deletes every entry; the values are left alone.
  void Clear() {
    // Unlinked one by one: a chain made long by colliding keys must not recurse through
    // nested unique_ptr destructors.
    for (std::unique_ptr<TEntry>& head : buckets_) {
      while (head) head = std::move(head->next);
    }
    count_ = 0;
    ++modification_count_;
  }

  // Positioned at the first entry. The iterator must not outlive the map.
  tStrHashIterator<T> GetIterator() const { return tStrHashIterator<T>(*this); }

 private:
  friend class tStrHashIterator<T>;

  struct TEntry {
    std::string key;
    uint32_t hash = 0;
    T* value = nullptr;
    std::unique_ptr<TEntry> next;
  };

  TEntry* Find(std::string_view key, uint32_t hash) const {
    for (TEntry* entry = buckets_[HashBucketIndex(hash, buckets_.size())].get(); entry;
         entry = entry->next.get()) {
      if (entry->hash == hash && EqualsNoCase(entry->key, key)) return entry;
    }
    return nullptr;
  }

  // Old buckets in ascending order, each chain head to tail, every entry pushed onto the
  // head of its new chain: this fixes the iteration order after growth.
  void Grow() {
    std::vector<std::unique_ptr<TEntry>> grown(buckets_.size() * 2 + 1);
    for (std::unique_ptr<TEntry>& head : buckets_) {
      while (head) {
        std::unique_ptr<TEntry> entry = std::move(head);
        head = std::move(entry->next);
        std::unique_ptr<TEntry>& target = grown[HashBucketIndex(entry->hash, grown.size())];
        entry->next = std::move(target);
        target = std::move(entry);
      }
    }
    buckets_ = std::move(grown);
    threshold_ = HashGrowthThreshold(buckets_.size());
    ++modification_count_;
  }

  std::vector<std::unique_ptr<TEntry>> buckets_;
  size_t threshold_;
  size_t count_ = 0;
  uint64_t modification_count_ = 0;
};

// Walks buckets in ascending order, each chain head to tail. Every operation except
// IsValid throws std::logic_error("Iterator no longer valid") once the map has had an entry
// inserted or removed, has grown or has been cleared since the iterator was made.
template <typename T>
class tStrHashIterator {
 public:
  explicit tStrHashIterator(const tStringHash<T>& map)
      : map_(&map), expected_modification_count_(map.modification_count_) {
    SeekEntryFrom(0);
  }

  // The current value; nullptr once Next has moved past the last entry.
  T* Value() const {
    CheckValid();
    return entry_ ? entry_->value : nullptr;
  }

  // The current key as first stored; throws std::logic_error("The entry is not valid")
  // past the end.
  const std::string& Key() const {
    CheckValid();
    if (!entry_) throw std::logic_error("The entry is not valid");
    return entry_->key;
  }

  // Moves to the next entry; past the end it stays there.
  void Next() {
    CheckValid();
    if (!entry_) return;
    if (entry_->next) {
      entry_ = entry_->next.get();
    } else {
      SeekEntryFrom(bucket_ + 1);
    }
  }

  // Whether there is a current entry.
  bool IsValidEntry() const {
    CheckValid();
    return entry_ != nullptr;
  }

  // Whether Next would land on an entry.
  bool HasNext() const {
    CheckValid();
    if (!entry_) return false;
    if (entry_->next) return true;
    for (size_t i = bucket_ + 1; i < map_->buckets_.size(); ++i) {
      if (map_->buckets_[i]) return true;
    }
    return false;
  }

  // Whether the map is structurally unchanged since the iterator was made.
  bool IsValid() const { return map_->modification_count_ == expected_modification_count_; }

 private:
  using TEntry = typename tStringHash<T>::TEntry;

  void CheckValid() const {
    if (!IsValid()) throw std::logic_error("Iterator no longer valid");
  }

  void SeekEntryFrom(size_t bucket) {
    entry_ = nullptr;
    for (bucket_ = bucket; bucket_ < map_->buckets_.size(); ++bucket_) {
      entry_ = map_->buckets_[bucket_].get();
      if (entry_) return;
    }
  }

  const tStringHash<T>* map_;
  uint64_t expected_modification_count_;
  size_t bucket_ = 0;
  TEntry* entry_ = nullptr;
};

}  // namespace quor
