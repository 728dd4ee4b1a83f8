#pragma once
// tOwningStringHash: a tStringHash index over items that this object keeps alive.
//
// The index never frees anything. Every item handed to Put goes into the store and stays
// there until ClearAndFreeValues or destruction, including an item whose key was later
// put again: code that still holds the replaced item's pointer (an iterator's last value,
// a "current item" of the update run) never dangles. Each item is freed exactly once.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "patch/string_hash.h"

namespace quor {

template <typename T>
class tOwningStringHash {
 public:
  explicit tOwningStringHash(size_t initial_bucket_count = tStringHash<T>::kDefaultBucketCount)
      : index_(initial_bucket_count) {}
  tOwningStringHash(const tOwningStringHash&) = delete;
  tOwningStringHash& operator=(const tOwningStringHash&) = delete;

  // Takes the item and indexes it under `key`, replacing the value of an equal key (the
  // replaced item stays alive). True when a new entry was made. Throws
  // std::invalid_argument for a null item.
  bool Put(std::string_view key, std::unique_ptr<T> item) {
    if (!item) throw std::invalid_argument("tOwningStringHash::Put: null item");
    // Room first, so that once the index refers to the item the push_back cannot throw.
    if (store_.size() == store_.capacity()) store_.reserve(store_.empty() ? 16 : store_.size() * 2);
    const bool added = index_.Put(key, item.get());
    store_.push_back(std::move(item));
    return added;
  }

  T* GetValue(std::string_view key) const { return index_.GetValue(key); }
  bool ContainsKey(std::string_view key) const { return index_.ContainsKey(key); }
  size_t Count() const { return index_.Count(); }

  // Walks the index. The items are not part of the map's constness, as with a const
  // container of unique_ptr: a run updates item fields while it walks.
  tStrHashIterator<T> GetIterator() const { return index_.GetIterator(); }

  // Empties the index; the items stay alive until ClearAndFreeValues or destruction.
  void Clear() { index_.Clear(); }

  // Empties the index and frees every item ever put, each once.
  void ClearAndFreeValues() {
    index_.Clear();
    store_.clear();
  }

  const tStringHash<T>& Index() const { return index_; }

 private:
  // Declared before the index so the index, whose entries point into it, goes first.
  std::vector<std::unique_ptr<T>> store_;
  tStringHash<T> index_;
};

}  // namespace quor
