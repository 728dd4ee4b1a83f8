#pragma once
// What a run fetched for the files it repaired, against what whole archives would have
// weighed: the saving deltas bring, for the player to see.

#include <cstdint>

namespace quor {

struct TTransferTotals {
  // Bytes that came over the network for archives and deltas, failed attempts included.
  int64_t Downloaded = 0;
  // The whole archives of the files put in place (their listed size, or the archive's own
  // when the list gives none and the archive was fetched).
  int64_t FullArchives = 0;
  // Files put in place from a delta.
  int64_t Patched = 0;
  // Files put in place in all.
  int64_t Repaired = 0;
  // Files the last publication listed and this one does not, deleted.
  int64_t Removed = 0;
};

}  // namespace quor
