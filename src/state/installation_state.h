#pragma once
// The one owner of an installation's stored state: the key it is kept under (none
// without a uid), and each piece kept there, handed out as the object that reads it,
// bounds it and drops what does not read, never acting on it. What the store holds is
// outside input: the user's unelevated programs can change it while the updater runs
// elevated.
//
// The options' own stored values (the home folder, the dates) are TUpdaterOptions', kept
// under the same key. What the trust anchor has accepted is kept under the anchor's key
// (TUpdaterOptions::AnchorKey), whatever uid a remote document names.
//
// The stored list (the patch list cache, with the date it was fetched with, the folder its
// records were made for and the terms it was accepted under) is used only when the home
// folder's marker (home_marker.h) holds its digest: the marker is a file of the home
// folder, which a program that can change only the store cannot write, so a list it made
// up, or one left for another folder, is never taken for the list this updater left.

#include <memory>
#include <string>

#include "config/installation_key.h"
#include "config/updater_options.h"
#include "patch/patch_item.h"
#include "state/part_records.h"
#include "state/swap_journal.h"
#include "state/trust_records.h"

namespace quor {

class TInstallationState {
 public:
  // The state of the installation the options name now (their Uid).
  explicit TInstallationState(const TUpdaterOptions& options);

  // Whether there is any: without a uid nothing is read or stored.
  bool Exists() const { return key_.Exists(); }

  std::unique_ptr<TSwapJournal> Journal() const;
  // The records of partial archives, for those below `home`.
  std::unique_ptr<TPartRecords> PartRecords(const std::string& home) const;
  TTrustRecords TrustRecords() const;

  // The patch map as the last run left it, added to `map`: each value holds items one a
  // line (format of a line in patch_list_cache.h; a value of one line is as earlier
  // versions stored an item). A line that is not an item's is skipped. Throws
  // std::runtime_error naming the value when a number field does not read, and when the
  // cache holds more values or items than a patch list has entries: the map must then be
  // dropped whole.
  void LoadPatchListCache(TPatchMap& map) const;
  // The cache becomes exactly `map` (an empty one leaves no cache): its items spread over
  // a power of two of values named "1", "2", ..., a few dozen items to a value, each item
  // in the value its name gives it. Only the values whose text changes are written, so a
  // save costs what changed; values that must not be there go.
  void SavePatchListCache(const TPatchMap& map) const;
  void ClearPatchListCache() const;

  // The stored list (as LoadPatchListCache reads it) when the home folder's marker holds
  // its digest: false, with nothing added to `map`, when it does not, or there is no
  // stored state. Throws as LoadPatchListCache does.
  bool LoadVouchedList(TPatchMap& map) const;
  // Notes in the home folder's marker that the stored list, as it is now, is the one this
  // updater left for that folder. False when the marker could not be written.
  bool VouchForStoredList() const;

 private:
  // A digest of the stored list as it stands, its date, records' folder and terms; the
  // cache's values are visited to make it and also shown to `visit` (at most as many as
  // LoadPatchListCache reads; false when there are more).
  bool StoredListDigest(std::string& digest, const TInstallationKey::TVisitor& visit) const;

  const TInstallationKey key_;
  const TInstallationKey anchor_;
  const std::string home_;
};

}  // namespace quor
