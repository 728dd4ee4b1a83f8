#pragma once
// Where one installation's state is kept: its settings key in the store (RegBase + Uid),
// and the name of every value and key kept below it. Nothing else forms a path below the
// settings key. Without a uid there is no key: nothing is read, and nothing stored. A trust
// anchor's key (TUpdaterOptions::AnchorKey) is one of these too, for the serials it keeps.
//
// What is read here is outside input (an unelevated program of the same user can change
// the store): the store reads no value larger than settings_store::kMaxValueBytes, and a
// list is read up to a bound its reader gives.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/registry.h"

namespace quor {

// The values of the settings key.
enum class TStateValue {
  HomeDir,        // the home folder (TUpdaterOptions)
  RecordsHome,    // the folder the stored file records were made for (TUpdaterOptions)
  LastUpdate,     // date texts (TUpdaterOptions)
  LastFullCheck,  //
  Swaps,          // the swap journal
  ListSerial,     // the highest serial accepted of a signed patch list
  UpdaterSerial,  // the same of a new updater
  ListAccepted,   // the terms of the list the stored patch list cache was written from
};

// The keys below the settings key, each a list of named texts.
enum class TStateList {
  PatchList,  // the patch list cache, one value per item
  Partial,    // the records of partial archives, one value per file
  // Below a trust anchor's key: the highest serial of a remote options document accepted
  // from each address, one value per address (named by a hash of it).
  OptionsSerials,
};

class TInstallationKey {
 public:
  // No key: nothing is read or stored.
  TInstallationKey() = default;
  // `settings_key` empty: no key.
  TInstallationKey(RegRoot root, std::string settings_key);

  bool Exists() const { return !settings_key_.empty(); }
  // The settings key; empty when there is none.
  const std::string& Path() const { return settings_key_; }

  // The text of `value`; false (and `text` empty) when there is no key, or the value is
  // missing, not a text, or too large to read.
  bool Read(TStateValue value, std::string& text) const;
  // Stores `text` as `value`; false when there is no key or the store refused it.
  bool Write(TStateValue value, const std::string& text) const;
  // Puts what was written to the values (not the lists) on the disk before it returns.
  void Flush() const;

  // Shows the texts of `list` in the store's order, at most `max_values` of them; false
  // when the list holds more (those past the bound are not read). A missing list, or no
  // key, shows nothing and gives true. The name lasts only for the call.
  using TVisitor = std::function<void(std::string_view name, std::string&& text)>;
  bool Visit(TStateList list, size_t max_values, const TVisitor& visit) const;
  // The list becomes exactly `values`: the old list goes first, and an empty `values`
  // leaves no key behind.
  void Replace(TStateList list, const std::vector<TRegString>& values) const;
  // Sets the values `set` of the list and deletes those named in `remove`, writing only
  // what changes; the list's other values stay as they are.
  void Update(TStateList list, const std::vector<TRegString>& set,
              const std::vector<std::string>& remove) const;
  void Delete(TStateList list) const;
  // Deletes every list, then the settings key. A key that holds a subkey this program
  // did not make stays (the store deletes no key with subkeys). Failures are ignored.
  void DeleteAll() const;

 private:
  std::string ValuePath(TStateValue value) const;
  std::string ListPath(TStateList list) const;

  RegRoot root_ = RegRoot::CurrentUser;
  std::string settings_key_;
};

}  // namespace quor
