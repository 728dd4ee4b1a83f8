#pragma once
// tStringHash: a chained hash map from text keys to values it does not own, with a
// fail-fast iterator. Keys match with the ASCII letters A-Z folded and nothing else,
// so "System\A.dat" and "system\a.dat" are one key while Cyrillic case still differs.
// The chains and the order are tHashChains'. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "patch/chunked_array.h"
#include "patch/hash_chains.h"
#include "shell/text_utils.h"

namespace quor {

template <typename T>
class tStringHash;

template <typename T>
using tStrHashIterator = tMapIterator<tStringHash<T>>;

template <typename T>
class tStringHash {
 public:
  using TValue = T;
  static constexpr size_t kDefaultBucketCount = tHashChains::kDefaultBucketCount;

  explicit tStringHash(size_t initial_bucket_count = kDefaultBucketCount)
      : chains_(initial_bucket_count) {}
  // Iterators point back at the map, so it stays where it was made.
  tStringHash(const tStringHash&) = delete;
  tStringHash& operator=(const tStringHash&) = delete;

  // The value under an equal key, or nullptr.
  T* GetValue(std::string_view key) const {
    const uint32_t entry = Find(key);
    return entry != tHashChains::kNoEntry ? entries_[entry].Value : nullptr;
  }

  bool ContainsKey(std::string_view key) const { return Find(key) != tHashChains::kNoEntry; }

  // Inserts, or replaces the value of an equal key. A replacement keeps the stored key text
  // and leaves iterators valid; the old value is not freed. True when a new entry was made.
  // Throws std::invalid_argument for a null value: nullptr is the iterator's end mark.
  bool Put(std::string_view key, T* value) {
    if (value == nullptr) throw std::invalid_argument("tStringHash::Put: null value");
    const uint32_t hash = StringNoCaseHash(key);
    const uint32_t existing = chains_.Find(hash, Equals(key));
    if (existing != tHashChains::kNoEntry) {
      entries_[existing].Value = value;
      return false;
    }
    // The entry's room first, so that the chains never name an entry that is not there.
    entries_.push_back({std::string(key), value});
    try {
      chains_.Add(hash);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
    return true;
  }

  // Deletes the entry and hands back its value (not freed); nullptr when there was none.
  T* Remove(std::string_view key) {
    const uint32_t entry = chains_.Unlink(StringNoCaseHash(key), Equals(key));
    if (entry == tHashChains::kNoEntry) return nullptr;
    T* value = entries_[entry].Value;
    entries_[entry] = {};
    return value;
  }

  size_t Count() const { return chains_.Count(); }
  size_t BucketCount() const { return chains_.BucketCount(); }

  // Deletes every entry; the values are left alone.
  void Clear() {
    chains_.Clear();
    entries_.clear();
  }

  // Positioned at the first entry. The iterator must not outlive the map.
  tStrHashIterator<T> GetIterator() const { return tStrHashIterator<T>(*this); }

  // For the iterator.
  const tHashChains& Chains() const { return chains_; }
  T* ValueAt(uint32_t entry) const { return entries_[entry].Value; }
  const std::string& KeyAt(uint32_t entry) const { return entries_[entry].Key; }

 private:
  struct TEntry {
    std::string Key;
    T* Value = nullptr;
  };

  auto Equals(std::string_view key) const {
    return [this, key](uint32_t entry) { return EqualsNoCase(entries_[entry].Key, key); };
  }

  uint32_t Find(std::string_view key) const {
    return chains_.Find(StringNoCaseHash(key), Equals(key));
  }

  tHashChains chains_;
  // By entry number, as the chains number them.
  tChunkedArray<TEntry> entries_;
};

}  // namespace quor
