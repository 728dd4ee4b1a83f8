#pragma once
// Which files are in the middle of being swapped, kept with the installation's stored
// state (one line per file, the whole journal written at once so that it is never half
// written) from before the old file is moved aside until the new one is in place and the
// leftovers are gone. A run that was killed part way leaves its lines behind; the next
// run puts each such file right before it does anything else with it: the old file goes
// back where the new one never arrived, and the backup, the unpacked file and the archive
// that were not cleared away yet go.
//
// One write serves many swaps: when a swap begins that the stored journal does not note
// yet, the journal is written with the swaps under way, that one, and the next ones the
// run expects (they may never begin: a line of a swap that did not begin only has a
// recovery remove names that are not there, or give back an old file that never left).
// A swap that ends is dropped at the next write, not at once: its line only has a
// recovery remove names that are already gone. No write notes two swaps that share a
// backup or new name, so that one line's recovery can never take another's old file.
//
// The stored journal is outside input (the user's unelevated programs can change it): a
// line is acted on only when it is one a killed swap of a listed file leaves, every name
// in it the one the updater gives that file's backup, unpacked file and archive
// (own_names.h), spelt as the list spells it. Nothing else of it is ever acted on.

#include <functional>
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

  bool operator==(const TSwapNames&) const = default;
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
  // No more swaps are ever noted at once than this (those unpacking behind the loop and
  // the next ones of a write); a stored journal with more lines is not one this updater
  // wrote.
  static constexpr size_t kMaxLines = 64;
  // The most coming swaps one write notes beside those under way.
  static constexpr size_t kLinesAWrite = 32;

  // Nothing is kept without a key (no uid: no stored state at all).
  explicit TSwapJournal(TInstallationKey key);

  // The next swaps the run expects, in order; asked for only when the journal is written.
  using TComing = std::function<std::vector<TSwapNames>()>;

  // Before the old file is moved aside. Writes the journal when it does not note `swap`
  // yet, then with the swaps under way and up to kLinesAWrite of the `coming` ones. With
  // `replaces` (an old file is about to move aside), the journal is on the disk before
  // this returns: a power cut then cannot leave the old file under its backup name
  // without the line that gives it back.
  void Begin(const TSwapNames& swap, const TComing& coming = {}, bool replaces = false);
  // Once the swap is done, or undone.
  void End(const std::string& target);
  // Stores the swaps still under way (none, once every swap has ended) in place of what
  // the journal noted.
  void Settle();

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

  // How many times the journal was written (for tests).
  size_t Writes() const { return writes_; }

 private:
  void Store(std::vector<TSwapNames> lines);
  bool Notes(const TSwapNames& swap) const;

  const TInstallationKey key_;
  // The swaps under way: a few at most, those unpacking behind the update loop.
  std::map<std::string, TSwapNames> pending_;
  // What the stored journal notes, as this run last wrote it, and whether that is on
  // the disk.
  std::vector<TSwapNames> stored_;
  bool stored_flushed_ = true;
  size_t writes_ = 0;
};

}  // namespace quor
