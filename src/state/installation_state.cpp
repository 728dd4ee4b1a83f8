#include "state/installation_state.h"

#include <stdexcept>
#include <string_view>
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

void TInstallationState::SavePatchListCache(const TPatchMap& map) const {
  std::vector<TRegString> values;
  values.reserve(map.Count());
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next())
    values.push_back({std::to_string(values.size() + 1), FormatPatchListCacheValue(*item)});
  key_.Replace(TStateList::PatchList, values);
}

void TInstallationState::ClearPatchListCache() const {
  key_.Delete(TStateList::PatchList);
}

}  // namespace quor
