#pragma once
// The deltas of one published file: which older versions they start from, making them,
// and checking those an earlier build published.
//
// A version last current in publication P is a base in publication N while N - P <= K
// (the history depth): the players who update at least every K publications get deltas.
// The packer keeps a version for the next build while N + 1 - P <= K.

#include <cstdint>
#include <functional>
#include <vector>

#include "codec/zstd_delta.h"
#include "pack/pack_history.h"
#include "pack/pack_state.h"
#include "pack/pack_tree.h"
#include "shell/contained_path.h"

namespace quor {

struct TDeltaSettings {
  unsigned History = 3;                      // K: publications a delta may reach back; 0: no deltas
  int64_t MaxBytes = kDefaultDeltaMaxBytes;  // larger files get none, as base or target
};

// What becomes of a file's history in publication `publication`.
struct TDeltaPlan {
  std::vector<TPackVersion> Older;  // versions to keep for later builds
  std::vector<TPackVersion> Bases;  // to make deltas from now, newest first
  std::vector<TPackDelta> Kept;     // deltas published earlier that still hold, if intact
};

// The plan for `current`, the file as this build publishes it; `previous` is the last
// build's entry of the same name (null for a new file) and `previous_publication` the
// last build's publication. A file whose content is unchanged keeps its older versions
// and deltas while their bases stay within reach; a changed one gets deltas from every
// version within reach but its own content.
TDeltaPlan PlanFileDeltas(const TPackStateEntry* previous, uint64_t previous_publication,
                          const TPackStateEntry& current, uint64_t publication,
                          const TDeltaSettings& settings);

// Where a delta goes until it moves into place: a name not taken yet.
using TDeltaTempPath = std::function<TContainedPath(uint32_t base)>;

// Makes the deltas of the changed file `target` from `bases`: reads its content from
// `source` (which must still be that version), and for each base the history still gives
// writes the delta to its temporary path when it is at most 3/4 of `archive_size`, the
// file's full archive. Returns the deltas written, in the order of `bases`. Throws
// std::runtime_error naming the file when the source changed or cannot be read, or a
// delta cannot be made or written.
std::vector<TPackDelta> MakeFileDeltas(const TClientFile& source, const TPackStateEntry& target,
                                       const std::vector<TPackVersion>& bases, int64_t archive_size,
                                       const TPackHistory& history, int level,
                                       const TDeltaTempPath& temp_path);

// True when the file at `path` is a plain file with the delta's size and CRC-32 (a link
// is none).
bool DeltaFileIntact(const TContainedPath& path, const TPackDelta& delta);

}  // namespace quor
