#pragma once
// A table of the texts of one language: each entry names the text it gives, in the order
// of the ids, so that a table that misses, repeats, swaps or leaves empty a text does not
// compile (static_assert(IsCompleteTextTable(table))), rather than showing a blank.

#include <array>
#include <cstddef>
#include <string_view>

namespace quor {

template <class TId>
struct TTextEntry {
  TId Id;
  const char* Text;
};

// One entry per id; TId::Count is the number of ids.
template <class TId>
using TTextTable = std::array<TTextEntry<TId>, static_cast<std::size_t>(TId::Count)>;

// True when `table` gives a text, not empty, for each id, the entry of id i at i.
template <class TId>
constexpr bool IsCompleteTextTable(const TTextTable<TId>& table) {
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (static_cast<std::size_t>(table[i].Id) != i) return false;
    if (table[i].Text == nullptr || std::string_view(table[i].Text).empty()) return false;
  }
  return true;
}

template <class TId>
constexpr const char* TextOf(const TTextTable<TId>& table, TId id) {
  return table[static_cast<std::size_t>(id)].Text;
}

}  // namespace quor
