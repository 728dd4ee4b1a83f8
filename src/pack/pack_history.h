#pragma once
// The versions of published files that deltas start from, kept in the work folder as
// their own archives, one per distinct content:
//   .quorpack/history/<CRC-32 of the file>-<its size>.lzma
// A version is taken in while it is current, as a second name of its published archive
// where the disk allows (so it costs nothing until a new version replaces the archive),
// else as a copy. Nothing in the folder is followed: a link in its place, or in the place
// of a version, is deleted itself and was never this packer's.

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "shell/contained_path.h"
#include "shell/stream.h"

namespace quor {

inline constexpr char kHistoryFolderName[] = "history";

// A version by its content: CRC-32 and size.
using TVersionKey = std::pair<uint32_t, int64_t>;

class TPackHistory {
 public:
  explicit TPackHistory(TContainedPath folder) : folder_(std::move(folder)) {}

  // The content of the version, or nullopt when it is not kept or its archive no longer
  // unpacks to exactly that content.
  std::optional<std::vector<uint8_t>> Load(TVersionKey version) const;
  // The same written to `output` as it is unpacked, for versions too large to hold; false
  // when it is not kept or does not unpack to exactly that content (`output` then holds
  // whatever came before the fault).
  bool Extract(TVersionKey version, TStream& output) const;
  // Takes in the version from `archive`, its published archive (or the file that becomes
  // it by a move), unless it is kept already. Throws std::runtime_error when neither a
  // link nor a copy can be made. Adds of different versions may run at once once the
  // folder is made (MakeFolder).
  void Add(TVersionKey version, const TContainedPath& archive) const;
  // Makes the folder when it is missing, in place of whatever else is there.
  void MakeFolder() const;
  // Deletes every version not in `keep`, and whatever else the folder holds.
  void Prune(const std::set<TVersionKey>& keep) const;
  // Deletes the whole folder.
  void Drop() const;

 private:
  TContainedPath File(TVersionKey version) const;
  bool FolderIsOurs() const;

  TContainedPath folder_;
};

}  // namespace quor
