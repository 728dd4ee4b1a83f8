#include "state/installation_state.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "config/home_marker.h"
#include "patch/patch_list.h"
#include "patch/patch_list_cache.h"
#include "shell/text_utils.h"
#include "trust/strong_hash.h"

namespace quor {

namespace {

// A list has at most one entry per node of its document: no more items than that are
// read, and no more values either.
constexpr size_t kMaxCacheValues = kPatchListLimits.MaxNodes;
constexpr size_t kMaxCacheItems = kPatchListLimits.MaxNodes;

// The items a cache value gives, one a line, put into `map`; nothing for a line that is
// not an item's. `items` counts the lines read so far over every value. Throws
// std::runtime_error naming the value when a number field does not read, and when the
// lines pass kMaxCacheItems.
void PutCacheValue(std::string_view name, std::string_view text, size_t& items, TPatchMap& map) {
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (++items > kMaxCacheItems)
      throw std::runtime_error("The patch list cache holds more items than a list has");
    std::unique_ptr<TPatchItem> item;
    try {
      item = ParsePatchListCacheValue(line);
    } catch (const std::runtime_error& error) {
      throw std::runtime_error("Invalid patch list cache value '" + std::string(name) +
                               "': " + error.what());
    }
    if (item) map.Put(std::move(*item));  // keyed by its file name (Original.FileName)
  }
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
  size_t items = 0;
  const bool whole = key_.Visit(
      TStateList::PatchList, kMaxCacheValues,
      [&](std::string_view name, std::string&& text) { PutCacheValue(name, text, items, map); });
  if (!whole) throw std::runtime_error(kTooManyValues);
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
  const bool whole = key_.Visit(TStateList::PatchList, kMaxCacheValues,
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
  size_t items = 0;
  const bool whole = StoredListDigest(digest, [&](std::string_view name, std::string&& text) {
    if (error) return;
    try {
      PutCacheValue(name, text, items, map);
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
