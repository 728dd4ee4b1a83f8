#include "state/installation_state.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "patch/patch_list.h"
#include "patch/patch_list_cache.h"
#include "shell/text_utils.h"

namespace quor {

TInstallationState::TInstallationState(const TUpdaterOptions& options) : key_(options.StateKey()) {}

std::unique_ptr<TSwapJournal> TInstallationState::Journal() const {
  return std::make_unique<TSwapJournal>(key_);
}

std::unique_ptr<TPartRecords> TInstallationState::PartRecords(const std::string& home) const {
  return std::make_unique<TPartRecords>(key_, home);
}

TTrustRecords TInstallationState::TrustRecords() const {
  return TTrustRecords(key_);
}

namespace {

// Items to a value, about: few enough that a changed item rewrites little, many enough
// that a large installation's cache is a few hundred values, not thousands (under Wine
// each value read is a round trip to its server).
constexpr size_t kItemsAValue = 64;

// A value name as the cache names values: a number from 1 on, without leading zeros;
// 0 for any other name.
uint64_t ValueNumber(std::string_view name) {
  if (name.empty() || name.size() > 18 || name[0] == '0') return 0;
  uint64_t number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  return number;
}

// The value (0 to `values` - 1) an item goes to: fixed by its name alone (names compared
// as the map compares them), so that an item stays in its value from one save to the next
// while the number of values stays.
size_t ValueOf(std::string_view name, size_t values) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : name) {
    hash ^= static_cast<unsigned char>(AsciiLower(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash % values);
}

}  // namespace

void TInstallationState::LoadPatchListCache(TPatchMap& map) const {
  // A list has at most one entry per node of its document: no more items than that are
  // read, and no more values either.
  size_t items = 0;
  const bool whole = key_.Visit(
      TStateList::PatchList, kPatchListLimits.MaxNodes,
      [&](std::string_view name, std::string&& text) {
        // One item a line.
        for (std::string_view rest = text; !rest.empty();) {
          const size_t end = rest.find('\n');
          const std::string_view line = rest.substr(0, end);
          rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
          if (++items > kPatchListLimits.MaxNodes)
            throw std::runtime_error("The patch list cache holds more items than a list has");
          std::unique_ptr<TPatchItem> item;
          try {
            item = ParsePatchListCacheValue(line);
          } catch (const std::runtime_error& error) {
            throw std::runtime_error("Invalid patch list cache value '" + std::string(name) +
                                     "': " + error.what());
          }
          // Keyed by its file name (Original.FileName), kept by the map.
          if (item) map.Put(std::move(*item));
        }
      });
  if (!whole) throw std::runtime_error("The patch list cache holds more values than a list has");
}

void TInstallationState::SavePatchListCache(const TPatchMap& map) const {
  if (!key_.Exists()) return;
  if (map.Count() == 0) {
    key_.Delete(TStateList::PatchList);  // no cache at all
    return;
  }
  // A power of two of values, each of about kItemsAValue items, the items of one value in
  // the order of their names: a value's text depends on its items alone.
  const size_t values = std::bit_ceil((map.Count() + kItemsAValue - 1) / kItemsAValue);
  std::vector<std::vector<const TPatchItem*>> items(values);
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next())
    items[ValueOf(item->Original.FileName, values)].push_back(item);
  std::vector<std::string> texts(values);
  for (size_t i = 0; i < values; ++i) {
    std::vector<const TPatchItem*>& value = items[i];
    std::sort(value.begin(), value.end(), [](const TPatchItem* a, const TPatchItem* b) {
      return AsciiLowerCopy(a->Original.FileName) < AsciiLowerCopy(b->Original.FileName);
    });
    for (const TPatchItem* item : value) {
      if (!texts[i].empty()) texts[i] += '\n';
      texts[i] += FormatPatchListCacheValue(*item);
    }
  }
  // What is stored against what must be: only the values whose text differs are
  // written, and those that must not be there go.
  std::vector<bool> stored(values, false);
  std::vector<std::string> remove;
  const bool whole = key_.Visit(TStateList::PatchList, kPatchListLimits.MaxNodes,
                                [&](std::string_view name, std::string&& text) {
                                  const uint64_t number = ValueNumber(name);
                                  if (number == 0 || number > values || texts[number - 1].empty()) {
                                    remove.emplace_back(name);
                                  } else if (texts[number - 1] == text) {
                                    stored[number - 1] = true;
                                  }
                                });
  std::vector<TRegString> set;
  for (size_t i = 0; i < values; ++i) {
    if (!stored[i] && !texts[i].empty())
      set.push_back({std::to_string(i + 1), std::move(texts[i])});
  }
  if (!whole) {
    // More values than a list has entries: not this program's cache, written afresh.
    key_.Replace(TStateList::PatchList, set);
    return;
  }
  key_.Update(TStateList::PatchList, set, remove);
}

void TInstallationState::ClearPatchListCache() const {
  key_.Delete(TStateList::PatchList);
}

}  // namespace quor
