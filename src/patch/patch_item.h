#pragma once
// The records that carry a file through an update run, and the maps that hold them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patch/owning_string_hash.h"
#include "trust/strong_hash.h"

namespace quor {

// One file: a path relative to a base folder (backslash separators, UTF-8), the CRC-32 of
// its content, its size and its last-write time in packed DOS form (0: not known yet).
struct TFileItem {
  std::string FileName;
  uint32_t Checksum = 0;
  int64_t Size = 0;
  int32_t FileDate = 0;

  friend bool operator==(const TFileItem&, const TFileItem&) = default;
};

// How a delta is made: Zstd, one zstd frame over the base (the list's element without a
// "form"); Diff, difference bytes over the base's bytes where the delta says (form "diff",
// applied in bounded memory at any size).
enum class TDeltaForm : uint8_t { Zstd, Diff };

// A delta of a patch-list entry: it turns the older version of the file whose CRC-32 is
// Base into the listed file. Size and Checksum are the delta file's, as an archive's are.
struct TDeltaItem {
  uint32_t Base = 0;
  int64_t Size = 0;
  uint32_t Checksum = 0;
  TDeltaForm Form = TDeltaForm::Zstd;

  friend bool operator==(const TDeltaItem&, const TDeltaItem&) = default;
};

// One patch-list entry. The inherited fields describe the archive: FileName is
// Original.FileName + ".lzma", Checksum is the published archive's CRC-32, Size is its
// size when the list gives it ("packed", 0 when it does not), FileDate stays 0. Original is the
// file the archive unpacks to; StrongHash, when the list gives it, is the BLAKE2b-256 of that file.
// Deltas, at most one per base and form, may stand in for the archive where the local file is one
// of their bases.
struct TPatchItem : TFileItem {
  TFileItem Original;
  std::optional<TFileHash> StrongHash;
  std::vector<TDeltaItem> Deltas;

  friend bool operator==(const TPatchItem&, const TPatchItem&) = default;
};

inline constexpr char kArchiveSuffix[] = ".lzma";

// Relative file name -> patch item, as read from the patch list or its registry cache.
using TPatchMap = tOwningStringHash<TPatchItem>;
// Relative archive name -> archive file, as listed from the local archive folder.
using TFileMap = tOwningStringHash<TFileItem>;

}  // namespace quor
