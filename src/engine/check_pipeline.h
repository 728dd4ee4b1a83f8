#pragma once
// The work that runs beside the check loop, so that the loop itself only decides, file by
// file, what each one needs:
//  - ahead of the loop, on the spare cores: in a full check the checksums of the next
//    files, otherwise (on a large installation) their sizes and dates;
//  - behind the loop: the files whose archives are unpacking, at most one per core, each
//    put in place by the loop once its unpacking is done.
// A new stage (archives downloading ahead of the loop, say) joins here; the loop asks the
// pipeline for what it needs of each file and stays as it is.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "engine/checksum_read_ahead.h"
#include "engine/progress_gate.h"
#include "engine/size_date_ahead.h"
#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "workers/decompress_thread.h"
#include "workers/dispatcher.h"
#include "workers/event.h"
#include "workers/progress_reporter.h"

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
  std::string Display;                  // the file's name as the status line shows it
  std::unique_ptr<TProgressGate> Gate;  // outlives the worker that reports to it
  std::unique_ptr<TDecompressThread> Unpack;
};

// A local file's checksum as the loop needs it.
struct TLocalChecksum {
  uint32_t Checksum = 0;
  std::exception_ptr Error;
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

  // Behind the loop. True when another unpacking must wait for one to end.
  bool Full() const { return unpacking_.size() >= CoresToUse(); }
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
  // Oldest first; at most CoresToUse() at a time.
  std::deque<std::unique_ptr<TPendingSwap>> unpacking_;
};

}  // namespace quor
