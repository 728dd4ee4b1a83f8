#pragma once
// Which files are in the middle of being swapped, kept with the installation's stored
// state (one line per file, the whole journal written at once so that it is never half
// written) from before the old file is moved aside until the new one is in place and the
// leftovers are gone. A run that was killed part way leaves its lines behind; the next
// run puts each such file right before it does anything else: the old file goes back
// where the new one never arrived, and the backup, the unpacked file and the archive that
// were not cleared away yet go.
//
// One write serves many swaps: when a swap begins that the stored journal does not note
// yet, the journal is written with the swaps under way, that one, and the next ones the
// run expects (they may never begin: a line of a swap that did not begin only has a
// recovery remove names that are not there, or give back an old file that never left).
// A swap that ends is dropped at the next write, not at once: its line only has a
// recovery remove names that are already gone. No write notes two swaps that share a
// backup or new name, so that one line's recovery can never take another's old file.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "config/installation_key.h"

namespace quor {

struct TSwapNames {
  std::string Target;        // the installed file, relative to the home folder
  std::string Backup;        // where the old file waits
  std::string Fresh;         // the unpacked file
  std::string Archive;       // the archive it came from
  bool KeepArchive = false;  // the archive stays in the local cache

  bool operator==(const TSwapNames&) const = default;
};

class TSwapJournal {
 public:
  // No more swaps are ever noted at once than this (those unpacking behind the loop and
  // the next ones of a write); a stored journal with more lines is not one this updater
  // wrote.
  static constexpr size_t kMaxLines = 64;
  // The most lines one write notes.
  static constexpr size_t kLinesAWrite = 32;

  // Nothing is kept without a key (no uid: no stored state at all).
  explicit TSwapJournal(TInstallationKey key);

  // The next swaps the run expects, in order; asked for only when the journal is written.
  using TComing = std::function<std::vector<TSwapNames>()>;

  // Before the old file is moved aside. Writes the journal when it does not note `swap`
  // yet, then with the swaps under way and as many of the `coming` ones as fit. With
  // `replaces` (an old file is about to move aside), the journal is on the disk before
  // this returns: a power cut then cannot leave the old file under its backup name
  // without the line that gives it back.
  void Begin(const TSwapNames& swap, const TComing& coming = {}, bool replaces = false);
  // Once the swap is done, or undone.
  void End(const std::string& target);
  // Stores the swaps still under way (none, once every swap has ended) in place of what
  // the journal noted.
  void Settle();

  // Puts right every swap a killed run left in `home` (those Parse gives), and forgets
  // them.
  void Recover(const std::string& home);

  // The swaps a stored journal's text names, as this updater writes them: a line that does
  // not read (other fields, a name that is not a safe relative one) is left out, and a
  // journal of more than kMaxLines lines gives none. Nothing else of it is acted on.
  static std::vector<TSwapNames> Parse(const std::string& text);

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
