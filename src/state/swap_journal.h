#pragma once
// Which files are in the middle of being swapped, kept with the installation's stored
// state (one line per file, written whole each time so that it is never half written)
// from the moment the old file is moved aside until the new one is in place and the
// leftovers are gone. A run that was killed part way leaves its lines behind; the next
// run puts each such file right before it does anything else with it: the old file goes
// back where the new one never arrived, and the backup, the unpacked file and the archive
// that were not cleared away yet go.
//
// The stored journal is outside input (the user's unelevated programs can change it): a
// line is acted on only when it is one a killed swap of a listed file leaves, every name
// in it the one the updater gives that file's backup, unpacked file and archive
// (own_names.h), spelt as the list spells it. Nothing else of it is ever acted on.

#include <map>
#include <string>
#include <vector>

#include "config/installation_key.h"
#include "patch/patch_item.h"

namespace quor {

struct TSwapNames {
  std::string Target;        // the installed file, relative to the home folder
  std::string Backup;        // where the old file waits
  std::string Fresh;         // the unpacked file
  std::string Archive;       // the archive it came from
  bool KeepArchive = false;  // the archive stays in the local cache
};

// What a stored journal says, read against a list.
struct TJournalReading {
  // The swaps to put right: lines a killed swap of a file the list gives leaves.
  std::vector<TSwapNames> Swaps;
  // Lines as this updater writes them whose file the list does not give: perhaps a file
  // of a newer list, which the run has not got yet.
  std::vector<std::string> Unlisted;
};

class TSwapJournal {
 public:
  // No more swaps are ever under way at once than this (a few unpack behind the loop); a
  // stored journal with more lines is not one this updater wrote.
  static constexpr size_t kMaxLines = 64;

  // Nothing is kept without a key (no uid: no stored state at all).
  explicit TSwapJournal(TInstallationKey key);

  // Before the old file is moved aside.
  void Begin(const TSwapNames& swap);
  // Once the swap is done, or undone.
  void End(const std::string& target);

  // Whether the stored journal names any swap at all (a run that was killed left it).
  bool HasStoredSwaps() const;
  // Puts right every swap a killed run left in `home` that Parse finds for `list`. The
  // lines whose file the list does not give are kept for a later call with the run's own
  // list (the one it fetched) unless `last`; then they are dropped unread, as is every
  // other line.
  void Recover(const std::string& home, const TPatchMap& list, bool last);

  // What a stored journal's text says for `list`: each line is read as this updater writes
  // it (other fields, a name that is not a safe relative one: left out), and a journal of
  // more than kMaxLines lines says nothing.
  static TJournalReading Parse(const std::string& text, const TPatchMap& list);
  // Whether `swap` is what a killed swap of a file `list` gives can leave.
  static bool IsOwnSwap(const TSwapNames& swap, const TPatchMap& list);

 private:
  void Store() const;

  const TInstallationKey key_;
  // The swaps under way: a few at most, those unpacking behind the update loop.
  std::map<std::string, TSwapNames> pending_;
};

}  // namespace quor
