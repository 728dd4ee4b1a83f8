#pragma once
// Which files are in the middle of being swapped, kept with the installation's stored
// state (one line per file, written whole each time so that it is never half written)
// from the moment the old file is moved aside until the new one is in place and the
// leftovers are gone. A run that was killed part way leaves its lines behind; the next
// run puts each such file right before it does anything else: the old file goes back
// where the new one never arrived, and the backup, the unpacked file and the archive that
// were not cleared away yet go.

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

  // Puts right every swap a killed run left in `home` (those Parse gives), and forgets
  // them.
  void Recover(const std::string& home);

  // The swaps a stored journal's text names, as this updater writes them: a line that does
  // not read (other fields, a name that is not a safe relative one) is left out, and a
  // journal of more than kMaxLines lines gives none. Nothing else of it is acted on.
  static std::vector<TSwapNames> Parse(const std::string& text);

 private:
  void Store() const;

  const TInstallationKey key_;
  // The swaps under way: a few at most, those unpacking behind the update loop.
  std::map<std::string, TSwapNames> pending_;
};

}  // namespace quor
