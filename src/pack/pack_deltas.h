#pragma once
// The deltas of one published file: which older versions they start from, making them,
// and checking those an earlier build published.
//
// A version last current in publication P is a base in publication N while N - P <= K
// (the history depth): the players who update at least every K publications get deltas.
// The packer keeps a version for the next build while N + 1 - P <= K.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/zstd_delta.h"
#include "pack/pack_history.h"
#include "pack/pack_state.h"
#include "pack/pack_tree.h"
#include "shell/contained_path.h"

namespace quor {

// Files up to this get deltas unless told otherwise: the difference form has no bound of
// its own, on the player's side nor here (larger files are matched in windows).
inline constexpr int64_t kDefaultPackDeltaMaxBytes = int64_t{64} << 30;

// Which forms of delta a build makes: the smaller of both for each base, or one alone
// (zstd alone for players whose updaters know only that form; the difference form alone
// for what gains nothing from the zstd form).
enum class TDeltaForms { Smaller, ZstdOnly, DiffOnly };

struct TDeltaSettings {
  unsigned History = 3;  // K: publications a delta may reach back; 0: no deltas
  int64_t MaxBytes = kDefaultPackDeltaMaxBytes;  // larger files get none, as base or target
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

// Where a delta goes until it moves into place: a name not taken yet; its scratch files
// take names that begin with it.
using TDeltaTempPath = std::function<TContainedPath(uint32_t base)>;

// A delta request costs its headers and a round trip (small ones go out pipelined, which
// hides the round trip), and applying reads the installed file: a delta is kept only when
// it saves at least kDeltaRequestCost bytes and 1/kDeltaSavesPart of the whole archive.
inline constexpr int64_t kDeltaRequestCost = 1024;
inline constexpr int64_t kDeltaSavesPart = 64;

// The size a delta must stay below to be kept beside an archive of `archive_size` bytes.
inline constexpr int64_t DeltaKeptBelow(int64_t archive_size) {
  const int64_t saving = archive_size / kDeltaSavesPart;
  return archive_size - (saving > kDeltaRequestCost ? saving : kDeltaRequestCost);
}

// What making a file's deltas cost.
struct TDeltaCost {
  int64_t SortedBytes = 0;  // older bytes suffix-sorted
  int64_t PeakBytes = 0;    // the most memory one delta's making held
  int64_t ZstdKept = 0;     // deltas kept of each form
  int64_t DiffKept = 0;
};

// Makes the deltas of the changed file `target` from `bases`: reads its content from
// `source` (which must still be that version), and for each base the history still gives
// makes the difference form and, where base and target fit a player's default delta
// memory (kZstdDeltaMostBytes), the zstd form, and writes the smaller to its temporary
// path when it is below DeltaKeptBelow(`archive_size`), the file's full archive. Files too large to
// hold are read from the disk, the older version unpacked to a scratch file first. Returns the
// deltas written, in the order of `bases`, and adds what they cost to `cost`. Throws
// std::runtime_error naming the file when the source changed or cannot be read, or a delta cannot
// be made or written.
std::vector<TPackDelta> MakeFileDeltas(const TClientFile& source, const TPackStateEntry& target,
                                       const std::vector<TPackVersion>& bases, int64_t archive_size,
                                       const TPackHistory& history, int level,
                                       const TDeltaTempPath& temp_path, TDeltaCost& cost,
                                       TDeltaForms forms = TDeltaForms::Smaller);

// The name of the delta file in the published folder.
std::string PackDeltaFileName(const std::string& file_name, const TPackDelta& delta);

// True when the file at `path` is a plain file with the delta's size and CRC-32 (a link
// is none).
bool DeltaFileIntact(const TContainedPath& path, const TPackDelta& delta);

}  // namespace quor
