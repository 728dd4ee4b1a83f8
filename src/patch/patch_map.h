#pragma once
// TPatchMap: relative file name -> patch item, as read from the patch list or its cache,
// owning its items. It keeps the order and the key rules of tStringHash (the same chains:
// a run checks files in this order) at a fraction of its cost per entry, since a list may
// hold millions: the items lie in chunks that never move, and an entry is two item numbers
// whose key text is its first item's own file name.
//
// Every item put stays where it was until ClearAndFreeValues or destruction, including an
// item whose key was later put again: code that still holds the replaced item's pointer (an
// iterator's last value, a "current item" of the update run) never dangles.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "patch/chunked_array.h"
#include "patch/file_records.h"
#include "patch/hash_chains.h"

namespace quor {

class TPatchMap {
 public:
  using TValue = TPatchItem;

  TPatchMap() = default;
  // Iterators point back at the map, so it stays where it was made.
  TPatchMap(const TPatchMap&) = delete;
  TPatchMap& operator=(const TPatchMap&) = delete;

  // Takes the item in under its file name (Original.FileName), or as the new value of an
  // equal key, which keeps the text it was first stored with. True when a new entry was
  // made. The item's name must not change while the map holds it.
  bool Put(TPatchItem item);

  TPatchItem* GetValue(std::string_view key) const;
  bool ContainsKey(std::string_view key) const;
  size_t Count() const { return chains_.Count(); }

  // Walks the entries. The items are not part of the map's constness, as with a const
  // container of pointers: a run updates item fields while it walks.
  tMapIterator<TPatchMap> GetIterator() const { return tMapIterator<TPatchMap>(*this); }

  // Empties the index; the items stay alive until ClearAndFreeValues or destruction.
  void Clear();
  // Empties the index and frees every item ever put, each once.
  void ClearAndFreeValues();

  // For the iterator.
  const tHashChains& Chains() const { return chains_; }
  TPatchItem* ValueAt(uint32_t entry) const { return &items_[entries_[entry].ValueItem]; }
  const std::string& KeyAt(uint32_t entry) const {
    return items_[entries_[entry].KeyItem].Original.FileName;
  }

 private:
  struct TEntry {
    uint32_t KeyItem = 0;
    uint32_t ValueItem = 0;
  };

  uint32_t Find(std::string_view key, uint32_t hash) const;

  tHashChains chains_;
  // By entry number, as the chains number them.
  tChunkedArray<TEntry> entries_;
  mutable tChunkedArray<TPatchItem> items_;
};

}  // namespace quor
