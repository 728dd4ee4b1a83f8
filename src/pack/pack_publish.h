#pragma once
// Copying a built publication (quorpack build's OUT_DIR) to the folder players are served
// from (another folder, a mounted share), in the order that keeps every state a player can
// meet whole: the archives and deltas first, then the patch list (and its compressed form),
// its signature last, each written under a fresh name and renamed into place; with
// `Delete`, what the publication no longer holds goes only after the list that stopped
// naming it. A player who fetches the list at any moment finds every archive it names.
//
// A file already at the destination with the size and the last-write second of its source
// is taken as copied. Every file keeps its source's last-write time: the updaters tell a
// new list from the one they keep by its date. Below the destination nothing is followed
// (the link-safe layer, as for OUT_DIR).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quor {

struct TPublishOptions {
  std::string OutDir;  // a publication quorpack built
  std::string Dest;    // where players fetch it from; made when missing
  bool Delete = false;
  // Says what would be copied and deleted, and changes nothing.
  bool DryRun = false;
  // After each file is in place or deleted, with its name (for tests and progress).
  std::function<void(const std::string& name)> OnStep;
};

struct TPublishResult {
  std::vector<std::string> Copied;     // in the order they were put in place
  std::vector<std::string> Unchanged;  // already there as they are
  std::vector<std::string> Deleted;    // gone from the destination (with Delete)
  int64_t CopiedBytes = 0;
};

// Throws std::runtime_error (TUnsafePathError for a link in the way) naming what failed;
// what was already put in place stays, and a run again finishes the work.
TPublishResult PublishBuild(const TPublishOptions& options);

}  // namespace quor
