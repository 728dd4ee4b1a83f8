#pragma once
// One listed file's repair, from the moment the check loop finds the file different to
// the moment it is in place or left as it was: one object that crosses from the loop to
// the downloads beside it, back to the loop, to the unpacking behind it and back, with a
// named state. Each event of a repair (its download ended, its archive checked, the game
// gone, its unpacking ended, its rename done) moves it on by one transition, and every
// fall-back (a delta to the whole archive, a source to the next one) is one move of its
// own, so that what may follow what is written down once, in the table of MayMove.
//
//   Queued -> Fetching -> Verifying -> WaitingForGame -> Unpacking -> Unpacked -> Committed
//     |         | ^ (another source)  |                    |              \-> NotUpdated
//     |         v |                   v                    v
//     |       FellBack <--------------+--------------------+   (a delta that failed)
//     |         |  \-> Queued, or Verifying when the whole archive is at hand
//     \-> Verifying (an archive at hand)
//   Failed and Dropped end a repair in any state that has not ended.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/progress_gate.h"
#include "engine/update_plan.h"
#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "workers/decompress_thread.h"
#include "workers/download_thread.h"

namespace quor {

enum class TRepairState {
  Queued,          // set up; its download has not started
  Fetching,        // its archive (or delta) downloads beside the loop
  Verifying,       // the archive is at hand; its CRC-32 decides
  WaitingForGame,  // a running game may hold the file
  Unpacking,       // unpacking (or patching) behind the loop; the old file waits as Backup
  Unpacked,        // the new file is complete under Fresh, to be renamed into place
  Committed,       // the new file is in place (end)
  FellBack,        // its delta failed: the whole archive comes instead, from the first source
  NotUpdated,      // left as it was: a link on the way, a refused rename (end)
  Failed,          // it ends the run: no archive from any source, a bad archive (end)
  Dropped,         // the run ended before the repair did (end)
};

// The state's name, for traces and test messages.
const char* RepairStateName(TRepairState state);
// Whether a repair may move from `from` to `to`.
bool MayMove(TRepairState from, TRepairState to);

struct TFileRepair {
  TPatchItem* Item = nullptr;
  std::string Display;  // the file's name as the status line shows it

  // Fetching. The delta fetched in place of the archive (Archive then names it); none:
  // the archive. All paths below the home folder.
  std::optional<TDeltaItem> Delta;
  TContainedPath Archive;
  // The base address the download uses: 0 the patch list's, then the mirrors in order.
  size_t Source = 0;
  std::unique_ptr<TProgressGate> Gate;  // outlives the workers that report to it
  // A large archive unpacking while it downloads, into a scratch name of its own; none
  // once it has been handed to the unpacking, or could be of no use. Outlives the download
  // that feeds it.
  std::unique_ptr<TStreamedUnpack> Streamed;
  // None once the download has ended, or when an archive was at hand.
  std::unique_ptr<TDownloadThread> Download;
  uint32_t ArchiveChecksum = 0;  // of the archive at hand
  // Of the downloads from the sources tried in this round, the one to tell the player.
  TDownloadFailure LastFailure;
  // The last download went pipelined, and whether it was fetched again for that.
  bool WentAhead = false;
  bool FetchedAgainAlone = false;

  // Swapping in.
  TContainedPath Target;  // the installed file
  TContainedPath Backup;  // where the old file waits until the new one is in place
  TContainedPath Fresh;   // the unpacked file
  std::unique_ptr<TDecompressThread> Unpack;
  // What applying its delta holds in memory (the base and the result); 0 for an archive.
  int64_t DeltaMemory = 0;
  // What the update's plan counts for it, and what of the disk it may take until it is in
  // place (DiskFootprint), reserved while the pipeline holds it.
  TPlannedFile Planned;
  int64_t Reserved = 0;
  int64_t Growth = 0;  // what it adds to the disk for good once in place
  // Planning found an archive under its name that is not the one it needs.
  bool StaleArchive = false;

  TRepairState State() const { return state_; }
  // Throws std::logic_error for a move MayMove does not allow: a repair in a state it
  // cannot have reached is a fault of the loop, never to be carried on with.
  void MoveTo(TRepairState next);
  // The CRC-32 its archive (or delta) must have.
  uint32_t ExpectedChecksum() const { return Delta ? Delta->Checksum : Item->Checksum; }
  // Its download runs, or ended holding a partial file: what the connections count.
  bool HoldsConnectionOrPart() const;

 private:
  TRepairState state_ = TRepairState::Queued;
};

}  // namespace quor
