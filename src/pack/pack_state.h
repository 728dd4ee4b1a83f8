#pragma once
// What the last build of a published folder packed, so the next build can keep archives
// whose files did not change and make deltas from the versions it replaces. One line
// per file, each followed by the lines of its older versions and of its deltas:
//   quorpack-state 3
//   preset 6
//   publication 12
//   system\a.dat|1024|1700000000123456789|1A2B3C4D|5E6F7081|<64 hex digits>
//   |older|0BADF00D|1000|11
//   |delta|0BADF00D|11|345|9ABCDEF0
//   |diff|0A1B2C3D|10|290|1234ABCD
// File line: name | size | last-write time in nanoseconds since 1970 | CRC-32 of the file |
// CRC-32 of the archive | BLAKE2b-256 of the file. Older version: its CRC-32 | its size |
// the last publication it was current in. Delta: the base's CRC-32 | the last publication
// the base was current in | the delta file's size | its CRC-32; "delta" for one of the zstd
// form, "diff" for one of the difference form. Names never hold '|' or a
// line break (the updater refuses both) and are never empty, so a line that starts with
// '|' belongs to the file above it. Versions 1 and 2 have no publication line and no
// history; version 1 lines lack the hash too. Both are still read: their entries come
// without history (and, from version 1, without a hash).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patch/patch_item.h"
#include "trust/strong_hash.h"

namespace quor {

// A version of a file that an earlier publication listed and a delta may start from.
struct TPackVersion {
  uint32_t Crc = 0;
  int64_t Size = 0;
  uint64_t LastPublication = 0;  // the last publication it was the current version in

  friend bool operator==(const TPackVersion&, const TPackVersion&) = default;
};

// A published delta to the file's current version.
struct TPackDelta {
  uint32_t Base = 0;                 // CRC-32 of the version it starts from
  uint64_t BaseLastPublication = 0;  // that version's TPackVersion::LastPublication
  int64_t Size = 0;                  // the delta file's size
  uint32_t Crc = 0;                  // and its CRC-32
  TDeltaForm Form = TDeltaForm::Zstd;

  friend bool operator==(const TPackDelta&, const TPackDelta&) = default;
};

struct TPackStateEntry {
  std::string Name;
  int64_t Size = 0;
  int64_t ModTime = 0;
  uint32_t FileCrc = 0;
  uint32_t ArchiveCrc = 0;
  std::optional<TFileHash> FileHash;  // absent only in entries read from a version-1 state
  std::vector<TPackVersion> Older{};  // earlier versions still kept, none of them current
  std::vector<TPackDelta> Deltas{};   // at most one per base

  friend bool operator==(const TPackStateEntry&, const TPackStateEntry&) = default;
};

struct TPackState {
  uint32_t Preset = 0;
  // Counts the builds that changed what is published; 0 in a state from before deltas.
  uint64_t Publication = 0;
  std::vector<TPackStateEntry> Entries;

  friend bool operator==(const TPackState&, const TPackState&) = default;
};

// The state in the current format; every entry must carry its hash.
std::string FormatPackState(const TPackState& state);

// The state in `text` (the current format, version 2 or version 1); nullopt when it is
// not one this version reads (another format version, a damaged line, a name the updater
// would refuse, two deltas from one base): the build then treats every file as new, and
// deletes nothing on its word.
std::optional<TPackState> ParsePackState(std::string_view text);

}  // namespace quor
