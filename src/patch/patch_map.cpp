#include "patch/patch_map.h"

#include <stdexcept>
#include <utility>

#include "shell/text_utils.h"

namespace quor {

uint32_t TPatchMap::Find(std::string_view key, uint32_t hash) const {
  return chains_.Find(hash, [&](uint32_t entry) { return EqualsNoCase(KeyAt(entry), key); });
}

bool TPatchMap::Put(TPatchItem item) {
  if (items_.size() >= tHashChains::kNoEntry) throw std::length_error("TPatchMap: too many items");
  const uint32_t hash = StringNoCaseHash(item.Original.FileName);
  const uint32_t existing = Find(item.Original.FileName, hash);
  const auto item_number = static_cast<uint32_t>(items_.size());
  items_.push_back(std::move(item));
  if (existing != tHashChains::kNoEntry) {
    entries_[existing].ValueItem = item_number;
    return false;
  }
  // The entry's room first, so that the chains never name an entry that is not there; the
  // item stays in the store either way.
  entries_.push_back({item_number, item_number});
  try {
    chains_.Add(hash);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  return true;
}

TPatchItem* TPatchMap::GetValue(std::string_view key) const {
  const uint32_t entry = Find(key, StringNoCaseHash(key));
  return entry != tHashChains::kNoEntry ? ValueAt(entry) : nullptr;
}

bool TPatchMap::ContainsKey(std::string_view key) const {
  return Find(key, StringNoCaseHash(key)) != tHashChains::kNoEntry;
}

void TPatchMap::Clear() {
  chains_.Clear();
  entries_.clear();
}

void TPatchMap::ClearAndFreeValues() {
  Clear();
  items_.clear();
}

}  // namespace quor
