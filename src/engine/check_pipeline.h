#pragma once
// The work that runs beside the check loop, so that the loop itself only decides, file by
// file, what each one needs:
//  - ahead of the loop, on the spare cores: in a full check the checksums of the next
//    files, otherwise (on a large installation) their sizes and dates;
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
#include <string>

#include "engine/checksum_read_ahead.h"
#include "engine/progress_gate.h"
#include "engine/size_date_ahead.h"
#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "tasks/dispatcher.h"
#include "tasks/event.h"
#include "tasks/progress_reporter.h"
#include "workers/decompress_thread.h"
#include "workers/download_thread.h"

namespace quor {

// A file whose archive is being unpacked behind the update loop while the loop goes on
// with the next files; it is put in place once the unpacking is done.
struct TPendingSwap {
  TPatchItem* Item = nullptr;
  // All below the home folder.
  TContainedPath Target;  // the installed file
  TContainedPath Backup;  // where the old file waits until the new one is in place
  TContainedPath Fresh;   // the unpacked file
  TContainedPath Archive;
  // Archive is a delta, applied to the old file (at Backup by then).
  bool FromDelta = false;
  // The delta did not give the listed file: the old file is back, and the file is fetched
  // again as a whole archive; nothing is put in place.
  bool FellBack = false;
  std::string Display;                  // the file's name as the status line shows it
  std::unique_ptr<TProgressGate> Gate;  // outlives the worker that reports to it
  std::unique_ptr<TDecompressThread> Unpack;
};

// A file found different whose archive is fetched beside the loop; the loop takes it back,
// in list order, to check the archive and swap the file in.
struct TPendingRepair {
  TPatchItem* Item = nullptr;
  TContainedPath Archive;  // below the home folder
  // The delta fetched in place of the archive (Archive then names it); none: the archive.
  std::optional<TDeltaItem> Delta;
  std::string Display;  // the file's name as the status line shows it
  // The base address the download uses: 0 the patch list's, then the mirrors in order.
  size_t Source = 0;
  std::unique_ptr<TProgressGate> Gate;  // outlives the worker that reports to it
  // None when a kept archive already passed its checksum (ArchiveChecksum then holds it).
  std::unique_ptr<TDownloadThread> Download;
  uint32_t ArchiveChecksum = 0;
  TDownloadFailure LastFailure;  // of the last download
};

// A local file's checksum as the loop needs it.
struct TLocalChecksum {
  uint32_t Checksum = 0;
  TFileFailure Failure;  // Kind None when the file was read
};

class TCheckPipeline {
 public:
  struct TSetup {
    const TPatchMap* Items = nullptr;
    std::string Home;  // ends with a separator
    // Every file is read, not only looked at.
    bool FullCheck = false;
    // Files that only have to exist: never read ahead.
    std::function<bool(const std::string& name)> IsSoftChecked;
    // Archives downloading at once, at least one.
    size_t Connections = 1;
  };
  // Shows the file the loop waits for on the status line.
  using TAnnounce = std::function<void(const std::string& display)>;

  TCheckPipeline(const TSetup& setup, TEvent& cancel, TProgressReporter& reporter,
                 TMainThreadDispatcher& dispatcher, TAnnounce announce);
  ~TCheckPipeline();
  TCheckPipeline(const TCheckPipeline&) = delete;
  TCheckPipeline& operator=(const TCheckPipeline&) = delete;

  // The cores the helpers spread over: unpackings behind the loop, readers ahead of it.
  // At most four, so the loop's own work still finds a core; at least one.
  static size_t CoresToUse();

  // Ahead of the loop. The size and date of a listed file (-1 size: missing, or not a
  // plain file).
  TFileSizeAndDate Look(const TPatchItem& item);
  // The checksum of a listed file that looks as `look` says: the one read ahead for it
  // when it still matches, or else one read now.
  TLocalChecksum Checksum(const TPatchItem& item, const TFileSizeAndDate& look);
  // Stops the readers ahead of a loop that ended early, waiting for them with the window
  // alive.
  void StopAhead();

  // Beside the loop. Downloads watch this event: it is set on a cancel, and when the
  // pipeline drops its repairs.
  const TEvent& DownloadStop() const { return download_stop_; }
  // Takes a repair whose download (if any) is set up but not started, and starts it.
  void QueueRepair(std::unique_ptr<TPendingRepair> repair);
  bool HasRepairs() const { return !repairs_.empty(); }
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
  const TPendingRepair& OldestRepair() const { return *repairs_.front(); }
  // The oldest repair, as it is (its download may still run).
  std::unique_ptr<TPendingRepair> TakeOldestRepair();
  // Stops every download and waits for them; the repairs come back, oldest first.
  std::deque<std::unique_ptr<TPendingRepair>> DropRepairs();

  // Behind the loop. True when another unpacking must wait for one to end.
  bool Full() const { return unpacking_.size() >= CoresToUse(); }
  // True when an unpacking could start now, or one is done and makes room at once.
  bool UnpackSlotReady() const;
  void StartUnpack(std::unique_ptr<TPendingSwap> swap);
  // Waits until one of the unpackings is done and takes it out (the oldest of those
  // done): a large file does not hold up the small ones behind it. Meanwhile the status
  // line and the file bar follow the oldest.
  std::unique_ptr<TPendingSwap> TakeFinished();
  // The oldest unpacking, done or not.
  std::unique_ptr<TPendingSwap> TakeOldest();
  // The oldest unpacking `matches` holds for; none when there is no such one.
  std::unique_ptr<TPendingSwap> TakeFirst(const std::function<bool(const TPendingSwap&)>& matches);

 private:
  std::string home_;
  TEvent& cancel_;
  TProgressReporter& reporter_;
  TMainThreadDispatcher& dispatcher_;
  TAnnounce announce_;
  std::unique_ptr<TChecksumReadAhead> read_ahead_;
  std::unique_ptr<TSizeDateAhead> size_date_ahead_;
  size_t connections_ = 1;
  TEvent download_stop_;
  std::unique_ptr<TEventWatcher> cancel_relay_;
  std::unique_ptr<TScopedEventWatch> cancel_watch_;
  // Oldest (first in the list) first.
  std::deque<std::unique_ptr<TPendingRepair>> repairs_;
  // Oldest first; at most CoresToUse() at a time.
  std::deque<std::unique_ptr<TPendingSwap>> unpacking_;
};

}  // namespace quor
