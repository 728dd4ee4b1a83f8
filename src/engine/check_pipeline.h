#pragma once
// The work that runs beside the check loop, so that the loop itself only decides, file by
// file, what each one needs:
//  - ahead of the loop, on the spare cores: in a full check the checksums of the next
//    files, otherwise their sizes and dates, from a listing of each folder;
//  - beside the loop: the archives of the files it found different, downloading over up
//    to N connections while the loop checks the next files; the loop takes them back in
//    list order;
//  - behind the loop: the files whose archives are unpacking, at most one per core, each
//    put in place by the loop once its unpacking is done.
// The loop asks the pipeline for what it needs of each file and stays as it is.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/checksum_read_ahead.h"
#include "engine/file_repair.h"
#include "engine/folder_looks.h"
#include "engine/progress_gate.h"
#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "tasks/dispatcher.h"
#include "tasks/event.h"
#include "tasks/progress_reporter.h"
#include "workers/decompress_thread.h"
#include "workers/download_thread.h"

namespace quor {

// A local file's checksum as the loop needs it.
struct TLocalChecksum {
  uint32_t Checksum = 0;
  TFileFailure Failure;  // Kind None when the file was read
};

class TCheckPipeline {
 public:
  struct TSetup {
    // The listed files in the order the loop takes them (CheckOrder).
    const std::vector<TPatchItem*>* Order = nullptr;
    std::string Home;  // ends with a separator
    // Every file is read, not only looked at.
    bool FullCheck = false;
    // Files that only have to exist: never read ahead.
    std::function<bool(const std::string& name)> IsSoftChecked;
    // Archives downloading at once, at least one.
    size_t Connections = 1;
    // The memory the deltas being applied at once may hold together.
    int64_t DeltaMemory = int64_t{1} << 30;
  };
  // Shows the file the loop waits for on the status line.
  using TAnnounce = std::function<void(const std::string& display)>;

  TCheckPipeline(const TSetup& setup, TEvent& cancel, TProgressReporter& reporter,
                 TMainThreadDispatcher& dispatcher, TAnnounce announce);
  ~TCheckPipeline();
  TCheckPipeline(const TCheckPipeline&) = delete;
  TCheckPipeline& operator=(const TCheckPipeline&) = delete;

  // Repairs that may wait for the loop, downloaded or not: each holds a worker and an
  // archive on disk. Twice what four connections carry at once, so that while a large
  // file still arrives the loop keeps finding the next ones and the connections stay full.
  static constexpr size_t kMaxWaitingRepairs = 128;

  // The cores the helpers spread over: unpackings behind the loop, readers ahead of it.
  // At most four, so the loop's own work still finds a core; at least one.
  static size_t CoresToUse();

  // Ahead of the loop. The size and date of a listed file (-1 size: missing, or not a
  // plain file).
  TFileSizeAndDate Look(const TPatchItem& item);
  // The listed files after `item` in the loop's order, whatever the loop has done with
  // them (none for an item it does not take).
  std::span<TPatchItem* const> FilesAfter(const TPatchItem& item) const;
  // The checksum of a listed file that looks as `look` says: the one read ahead for it
  // when it still matches, or else one read now.
  TLocalChecksum Checksum(const TPatchItem& item, const TFileSizeAndDate& look);
  // Stops the readers ahead of a loop that ended early, waiting for them with the window
  // alive.
  void StopAhead();

  // Beside the loop. Downloads watch this event: it is set on a cancel, and when the
  // pipeline drops its repairs.
  const TEvent& DownloadStop() const { return download_stop_; }
  // Takes a repair whose download (if any) is set up but not started (Queued), and starts
  // it (Fetching); one whose archive is at hand (Verifying) waits as it is.
  void QueueRepair(std::unique_ptr<TFileRepair> repair);
  bool HasRepairs() const { return !repairs_.empty(); }
  // The repairs it holds whose archives unpack while they download.
  size_t Streaming() const;
  // True when the loop must take repairs back before it looks at more files: the session
  // has no room for another download (THttpSession::HasRoom), N partial archives are
  // left, or many repairs wait.
  bool RepairsFull() const;
  // True when the oldest repair needs no more waiting.
  bool OldestRepairReady() const;
  // True when the oldest repair can be taken back now: its download has ended and an
  // unpacking can start without waiting. Until then the loop is better off checking the
  // next files, so the connections stay busy while the cores unpack.
  bool OldestRepairTakesNoWait() const { return OldestRepairReady() && UnpackSlotReady(); }
  // Waits until a download or an unpacking ends. The file bar follows what the oldest
  // repair waits for: its download, or else the oldest unpacking.
  void WaitForProgress();
  const TFileRepair& OldestRepair() const { return *repairs_.front(); }
  // The repairs beside the loop, oldest first, as the loop will take them back.
  const std::deque<std::unique_ptr<TFileRepair>>& WaitingRepairs() const { return repairs_; }
  // The oldest repair, as it is (its download may still run).
  std::unique_ptr<TFileRepair> TakeOldestRepair();
  // Stops every download and waits for them; the repairs come back, oldest first.
  std::deque<std::unique_ptr<TFileRepair>> DropRepairs();

  // Behind the loop. True when another unpacking must wait for one to end.
  bool Full() const { return unpacking_.size() >= CoresToUse(); }
  // True when `repair` (a delta's, with its DeltaMemory) must wait for deltas being applied
  // to end: together they would hold more than the budget.
  bool OverDeltaBudget(const TFileRepair& repair) const;
  // The most memory the deltas applied at once held in this run.
  int64_t PeakDeltaMemory() const { return peak_delta_memory_; }
  // The disk the repairs it holds (queued, fetching, waiting, unpacking) may still take.
  int64_t ReservedDisk() const { return reserved_disk_; }
  // True when an unpacking could start now, or one is done and makes room at once.
  bool UnpackSlotReady() const;
  void StartUnpack(std::unique_ptr<TFileRepair> swap);
  // Waits until one of the unpackings is done and takes it out (the oldest of those
  // done): a large file does not hold up the small ones behind it. Meanwhile the status
  // line and the file bar follow the oldest.
  std::unique_ptr<TFileRepair> TakeFinished();
  // The oldest unpacking, done or not.
  std::unique_ptr<TFileRepair> TakeOldest();
  // The oldest unpacking `matches` holds for; none when there is no such one.
  std::unique_ptr<TFileRepair> TakeFirst(const std::function<bool(const TFileRepair&)>& matches);

 private:
  std::string home_;
  const std::vector<TPatchItem*>& order_;
  // Each file's place in order_, made the first time FilesAfter is asked.
  mutable std::unordered_map<const TPatchItem*, size_t> places_;
  TEvent& cancel_;
  TProgressReporter& reporter_;
  TMainThreadDispatcher& dispatcher_;
  TAnnounce announce_;
  std::unique_ptr<TChecksumReadAhead> read_ahead_;
  std::unique_ptr<TFolderLooks> folder_looks_;
  size_t connections_ = 1;
  TEvent download_stop_;
  std::unique_ptr<TEventWatcher> cancel_relay_;
  std::unique_ptr<TScopedEventWatch> cancel_watch_;
  // Oldest (first in the list) first.
  std::deque<std::unique_ptr<TFileRepair>> repairs_;
  // Oldest first; at most CoresToUse() at a time.
  std::deque<std::unique_ptr<TFileRepair>> unpacking_;
  int64_t delta_budget_ = 0;
  int64_t delta_memory_ = 0;  // of the deltas in unpacking_
  int64_t peak_delta_memory_ = 0;
  int64_t reserved_disk_ = 0;
  // Takes the repair at `at` out of unpacking_.
  std::unique_ptr<TFileRepair> TakeUnpacking(std::deque<std::unique_ptr<TFileRepair>>::iterator at);
};

}  // namespace quor
