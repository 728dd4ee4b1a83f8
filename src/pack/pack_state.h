#pragma once
// What the last build of a published folder packed, so the next build can keep archives
// whose files did not change. One line per file:
//   quorpack-state 1
//   preset 6
//   system\a.dat|1024|1700000000123456789|1A2B3C4D|5E6F7081
// (name | size | last-write time in nanoseconds since 1970 | CRC-32 of the file |
// CRC-32 of the archive). Names never hold '|' or a line break: the updater refuses both.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

struct TPackStateEntry {
  std::string Name;
  int64_t Size = 0;
  int64_t ModTime = 0;
  uint32_t FileCrc = 0;
  uint32_t ArchiveCrc = 0;

  friend bool operator==(const TPackStateEntry&, const TPackStateEntry&) = default;
};

struct TPackState {
  uint32_t Preset = 0;
  std::vector<TPackStateEntry> Entries;

  friend bool operator==(const TPackState&, const TPackState&) = default;
};

std::string FormatPackState(const TPackState& state);

// The state in `text`; nullopt when it is not one this version writes (another format
// version, a damaged line, a name the updater would refuse): the build then treats every
// file as new, and deletes nothing on its word.
std::optional<TPackState> ParsePackState(std::string_view text);

}  // namespace quor
