#pragma once
// Which files are in the middle of being swapped, kept with the installation's stored
// state (the value "Swaps" of the settings key, one line per file, written whole each
// time so that it is never half written) from the moment the old file is moved aside until
// the new one is in place and the leftovers are gone. A run that was killed part way
// leaves its lines behind; the next run puts each such file right before it does anything
// else: the old file goes back where the new one never arrived, and the backup, the
// unpacked file and the archive that were not cleared away yet go.

#include <map>
#include <string>

#include "config/registry.h"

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
  // Nothing is kept when `settings_key` is empty (no uid: no stored state at all).
  TSwapJournal(RegRoot root, std::string settings_key);

  // Before the old file is moved aside.
  void Begin(const TSwapNames& swap);
  // Once the swap is done, or undone.
  void End(const std::string& target);

  // Puts right every swap a killed run left in `home`, and forgets them.
  void Recover(const std::string& home);

 private:
  void Store() const;

  const RegRoot root_;
  const std::string value_path_;  // empty when nothing is kept
  // The swaps under way: a few at most, those unpacking behind the update loop.
  std::map<std::string, TSwapNames> pending_;
};

}  // namespace quor
