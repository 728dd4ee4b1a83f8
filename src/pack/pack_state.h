#pragma once
// What the last build of a published folder packed, so the next build can keep archives
// whose files did not change. One line per file:
//   quorpack-state 2
//   preset 6
//   system\a.dat|1024|1700000000123456789|1A2B3C4D|5E6F7081|<64 hex digits>
// (name | size | last-write time in nanoseconds since 1970 | CRC-32 of the file |
// CRC-32 of the archive | BLAKE2b-256 of the file). Names never hold '|' or a line break:
// the updater refuses both. Version 1 lines lack the hash; they are still read, and their
// entries come without one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trust/strong_hash.h"

namespace quor {

struct TPackStateEntry {
  std::string Name;
  int64_t Size = 0;
  int64_t ModTime = 0;
  uint32_t FileCrc = 0;
  uint32_t ArchiveCrc = 0;
  std::optional<TFileHash> FileHash;  // absent only in entries read from a version-1 state

  friend bool operator==(const TPackStateEntry&, const TPackStateEntry&) = default;
};

struct TPackState {
  uint32_t Preset = 0;
  std::vector<TPackStateEntry> Entries;

  friend bool operator==(const TPackState&, const TPackState&) = default;
};

// The state in the current format; every entry must carry its hash.
std::string FormatPackState(const TPackState& state);

// The state in `text` (the current format or version 1); nullopt when it is not one this
// version reads (another format version, a damaged line, a name the updater would refuse):
// the build then treats every file as new, and deletes nothing on its word.
std::optional<TPackState> ParsePackState(std::string_view text);

}  // namespace quor
