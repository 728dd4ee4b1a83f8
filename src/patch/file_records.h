#pragma once
// The records that carry a file through an update run.

#include <cstdint>
#include <string>

#include "patch/out_of_line.h"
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

inline constexpr char kArchiveSuffix[] = ".lzma";

// One patch-list entry: the archive and the file it unpacks to (Original). Checksum is the
// published archive's CRC-32 and Size its size when the list gives it ("packed", 0 when it
// does not); the archive's name is always the file's plus ".lzma". StrongHash, when the
// list gives it, is the BLAKE2b-256 of the file. Deltas, at most one per base and form,
// may stand in for the archive where the local file is one of their bases. A list holds millions of
// these, so the parts most entries lack are kept out of line.
struct TPatchItem {
  // May lend its tail padding to Checksum (the compilers we build with do).
  [[no_unique_address]] TFileItem Original;
  uint32_t Checksum = 0;
  int64_t Size = 0;
  TOutOfLine<TFileHash> StrongHash;
  TOutOfLineList<TDeltaItem> Deltas;

  std::string ArchiveName() const { return Original.FileName + kArchiveSuffix; }

  friend bool operator==(const TPatchItem&, const TPatchItem&) = default;
};
// What an entry of a list costs, its name's text apart (patch_list_bench measures it).
static_assert(sizeof(TPatchItem) <= 80, "a patch item grew: lists hold millions of them");

}  // namespace quor
