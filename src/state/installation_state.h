#pragma once
// The one owner of an installation's stored state: the key it is kept under (none
// without a uid), and each piece kept there, handed out as the object that reads it,
// bounds it and drops what does not read, never acting on it. What the store holds is
// outside input: the user's unelevated programs can change it while the updater runs
// elevated.
//
// The options' own stored values (the home folder, the dates) are TUpdaterOptions', kept
// under the same key.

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

  // The patch map as the last run left it, one value per item (format in
  // patch_list_cache.h), added to `map`. A value that is not an item's is skipped. Throws
  // std::runtime_error naming the value when a number field does not read, and when the
  // cache holds more values than a patch list has entries: the map must then be dropped
  // whole.
  void LoadPatchListCache(TPatchMap& map) const;
  // The cache becomes exactly `map` (an empty one leaves no cache), one value per item,
  // named by a number from 1 on. A
  // value that already holds an item keeps its name and is written only when the item's
  // text differs, so a save writes what changed; the other values go, and new items take
  // the lowest numbers free (a first save names them "1", "2", ... in the map's order).
  void SavePatchListCache(const TPatchMap& map) const;
  void ClearPatchListCache() const;

 private:
  const TInstallationKey key_;
};

}  // namespace quor
