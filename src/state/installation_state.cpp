#include "state/installation_state.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "config/home_marker.h"
#include "patch/patch_list.h"
#include "patch/patch_list_cache.h"
#include "trust/strong_hash.h"

namespace quor {

namespace {

// A list has at most one entry per node of its document.
constexpr size_t kMaxCacheValues = kPatchListLimits.MaxNodes;

// The item a cache value gives, put into `map`; nothing for a value that is not an item's.
// Throws std::runtime_error naming the value when a number field does not read.
void PutCacheValue(std::string_view name, const std::string& text, TPatchMap& map) {
  std::unique_ptr<TPatchItem> item;
  try {
    item = ParsePatchListCacheValue(text);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("Invalid patch list cache value '" + std::string(name) +
                             "': " + error.what());
  }
  if (!item) return;
  map.Put(std::move(*item));  // keyed by its file name (Original.FileName)
}

constexpr const char* kTooManyValues = "The patch list cache holds more values than a list has";

}  // namespace

TInstallationState::TInstallationState(const TUpdaterOptions& options)
    : key_(options.StateKey()), anchor_(options.AnchorKey()), home_(options.HomeDir()) {}

std::unique_ptr<TSwapJournal> TInstallationState::Journal() const {
  return std::make_unique<TSwapJournal>(key_);
}

std::unique_ptr<TPartRecords> TInstallationState::PartRecords(const std::string& home) const {
  return std::make_unique<TPartRecords>(key_, home);
}

TTrustRecords TInstallationState::TrustRecords() const {
  return TTrustRecords(key_, anchor_);
}

void TInstallationState::LoadPatchListCache(TPatchMap& map) const {
  const bool whole = key_.Visit(
      TStateList::PatchList, kMaxCacheValues,
      [&](std::string_view name, std::string&& text) { PutCacheValue(name, text, map); });
  if (!whole) throw std::runtime_error(kTooManyValues);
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

namespace {

// Each piece with its name and length, so that no two states run together alike.
TFileHash PieceHash(std::string_view name, std::string_view text) {
  const std::string piece = std::to_string(name.size()) + ":" + std::string(name) +
                            std::to_string(text.size()) + ":" + std::string(text);
  return HashBytes(piece);
}

}  // namespace

bool TInstallationState::StoredListDigest(std::string& digest,
                                          const TInstallationKey::TVisitor& visit) const {
  std::vector<TFileHash> pieces;
  const bool whole = key_.Visit(TStateList::PatchList, kMaxCacheValues,
                                [&](std::string_view name, std::string&& text) {
                                  pieces.push_back(PieceHash(name, text));
                                  if (visit) visit(name, std::move(text));
                                });
  // The store's order is not the order the values were written in.
  std::sort(pieces.begin(), pieces.end());
  for (const auto& [value, name] : {std::pair{TStateValue::LastUpdate, "LastUpdate"},
                                    std::pair{TStateValue::RecordsHome, "RecordsHome"},
                                    std::pair{TStateValue::ListAccepted, "ListAccepted"}}) {
    std::string text;
    key_.Read(value, text);
    pieces.push_back(PieceHash(name, text));
  }
  TStrongHasher hasher;
  for (const TFileHash& piece : pieces) hasher.Update(piece.data(), piece.size());
  digest = FormatFileHash(hasher.Finish());
  return whole;
}

bool TInstallationState::LoadVouchedList(TPatchMap& map) const {
  if (!key_.Exists()) return false;
  const std::string vouched = THomeMarker::Read(home_).ListDigest(key_.Path());
  if (vouched.empty()) return false;
  std::string digest;
  std::exception_ptr error;
  const bool whole = StoredListDigest(digest, [&](std::string_view name, std::string&& text) {
    if (error) return;
    try {
      PutCacheValue(name, text, map);
    } catch (const std::runtime_error&) {
      error = std::current_exception();
    }
  });
  // What the marker does not vouch for is not read further, damaged or not.
  if (digest != vouched) {
    map.ClearAndFreeValues();
    return false;
  }
  if (!error && !whole) error = std::make_exception_ptr(std::runtime_error(kTooManyValues));
  if (error) {
    map.ClearAndFreeValues();
    std::rethrow_exception(error);
  }
  return true;
}

bool TInstallationState::VouchForStoredList() const {
  if (!key_.Exists()) return false;
  std::string digest;
  StoredListDigest(digest, nullptr);
  return THomeMarker::Note(home_, key_.Path(), digest);
}

}  // namespace quor
