#pragma once
// The records that carry a file through an update run, and the maps that hold them.

#include <cstdint>
#include <optional>
#include <string>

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

// One patch-list entry. The inherited fields describe the archive: FileName is
// Original.FileName + ".lzma", Checksum is the published archive's CRC-32, Size and
// FileDate stay 0. Original is the file the archive unpacks to; StrongHash, when the list
// gives it, is the BLAKE2b-256 of that file.
struct TPatchItem : TFileItem {
  TFileItem Original;
  std::optional<TFileHash> StrongHash;

  friend bool operator==(const TPatchItem&, const TPatchItem&) = default;
};

inline constexpr char kArchiveSuffix[] = ".lzma";

// Relative file name -> patch item, as read from the patch list or its registry cache.
using TPatchMap = tOwningStringHash<TPatchItem>;
// Relative archive name -> archive file, as listed from the local archive folder.
using TFileMap = tOwningStringHash<TFileItem>;

}  // namespace quor
