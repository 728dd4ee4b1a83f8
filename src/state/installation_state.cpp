#include "state/installation_state.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "patch/patch_list.h"
#include "patch/patch_list_cache.h"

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

void TInstallationState::LoadPatchListCache(TPatchMap& map) const {
  // A list has at most one entry per node of its document.
  const bool whole = key_.Visit(
      TStateList::PatchList, kPatchListLimits.MaxNodes,
      [&](std::string_view name, std::string&& text) {
        std::unique_ptr<TPatchItem> item;
        try {
          item = ParsePatchListCacheValue(text);
        } catch (const std::runtime_error& error) {
          throw std::runtime_error("Invalid patch list cache value '" + std::string(name) +
                                   "': " + error.what());
        }
        if (!item) return;
        map.Put(std::move(*item));  // keyed by its file name (Original.FileName), kept by the map
      });
  if (!whole) throw std::runtime_error("The patch list cache holds more values than a list has");
}

namespace {

// The file a cache value is for: its second field ("archive|name|...").
std::string_view CachedFileName(std::string_view text) {
  const size_t first = text.find('|');
  if (first == std::string_view::npos) return {};
  const size_t second = text.find('|', first + 1);
  return text.substr(
      first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
}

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

}  // namespace

void TInstallationState::SavePatchListCache(const TPatchMap& map) const {
  if (!key_.Exists()) return;
  if (map.Count() == 0) {
    key_.Delete(TStateList::PatchList);  // no cache at all
    return;
  }
  // What is stored, value by value, against what must be: a value that holds an item of
  // the map keeps its name and is written only when its text differs; every other value
  // goes; the items left get the lowest numbers free.
  std::vector<TRegString> set;
  std::vector<std::string> remove;
  std::unordered_set<const TPatchItem*> stored;
  std::unordered_set<uint64_t> numbers;
  const bool whole =
      key_.Visit(TStateList::PatchList, kPatchListLimits.MaxNodes,
                 [&](std::string_view name, std::string&& text) {
                   const TPatchItem* item = map.GetValue(CachedFileName(text));
                   const uint64_t number = ValueNumber(name);
                   if (!item || number == 0 || stored.contains(item) || numbers.contains(number)) {
                     remove.emplace_back(name);
                     return;
                   }
                   stored.insert(item);
                   numbers.insert(number);
                   std::string wanted = FormatPatchListCacheValue(*item);
                   if (wanted != text) set.push_back({std::string(name), std::move(wanted)});
                 });
  if (!whole) {
    // More values than a list has entries: not this program's cache, written afresh.
    std::vector<TRegString> values;
    values.reserve(map.Count());
    for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next())
      values.push_back({std::to_string(values.size() + 1), FormatPatchListCacheValue(*item)});
    key_.Replace(TStateList::PatchList, values);
    return;
  }
  uint64_t next = 1;
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
    if (stored.contains(item)) continue;
    while (numbers.contains(next)) ++next;
    numbers.insert(next);
    set.push_back({std::to_string(next), FormatPatchListCacheValue(*item)});
  }
  key_.Update(TStateList::PatchList, set, remove);
}

void TInstallationState::ClearPatchListCache() const {
  key_.Delete(TStateList::PatchList);
}

}  // namespace quor
