#pragma once
// The checksums of a full check, read on a few threads ahead of the update loop, which
// takes them one by one in list order. Each reader takes the next file of the list
// itself, so a small file costs the loop no thread start or hand-over, and the loop only
// waits when it has caught up with the readers.
//
// The readers stay within a bounded number of files of the loop, so a loop busy repairing
// a file does not have the rest of the installation read meanwhile, and the results live
// in a ring of that many slots, so memory does not grow with the installation. At most
// one large file per core is read at a time, so a spinning disk is not asked for many
// long reads at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/progress_gate.h"
#include "shell/contained_path.h"
#include "shell/file_error.h"
#include "shell/file_utils.h"
#include "tasks/event.h"
#include "tasks/progress_reporter.h"

namespace quor {

struct TPatchItem;

class TChecksumReadAhead : private TEventWatcher {
 public:
  // One file's result, written by its reader before it sets Done.
  struct TResult {
    explicit TResult(TProgressReporter& reporter) : Gate(reporter) {}
    TContainedPath Path;  // below the home folder
    // The file's size and date, looked at before its content was read: they are what the
    // checksum vouches for.
    TFileSizeAndDate Look;
    bool Missing = false;   // there was no file to read
    bool Stopped = false;   // the readers stopped before it was read to its end
    uint32_t Checksum = 0;  // when neither Missing, Stopped nor failed
    TFileFailure Failure;   // why the file could not be read
    TEvent Done;

    // Whether the checksum still speaks for the file as it looks `now`; when not, the
    // file changed after it was read, and must be read again.
    bool StillMatches(const TFileSizeAndDate& now) const {
      return now.Size == Look.Size && now.DosDate == Look.DosDate && !now.NotPlain;
    }
    // The reader's progress, held until the loop waits for this file.
    TProgressGate Gate;
  };

  // Starts `readers` threads over `items` (in the loop's order), each read at `home` +
  // its file name. A set `cancel` stops them between blocks. `large_at_once` bounds the
  // files of 1 MiB or more read at a time.
  TChecksumReadAhead(std::vector<const TPatchItem*> items, std::string home, const TEvent& cancel,
                     TProgressReporter& reporter, size_t readers, size_t large_at_once);
  // Stops the readers and waits for them. A reader may be waiting for the main thread to
  // take a progress report of the file the loop waits for; a caller that waits while
  // processing the dispatcher's tasks stops them first (Stop, then wait for Stopped()).
  ~TChecksumReadAhead() override;
  TChecksumReadAhead(const TChecksumReadAhead&) = delete;
  TChecksumReadAhead& operator=(const TChecksumReadAhead&) = delete;

  // The result for `item`, valid until the next Take, when a reader has started on it;
  // the files before it are passed over. Null when no reader has got to it (the readers
  // then go on after it) or when it is not ahead (a file checked once more, say): the
  // loop reads such a file itself.
  TResult* Take(const TPatchItem& item);

  // How many files of the list the readers have started on or passed by.
  size_t FilesReached();

  void Stop();
  // Set when every reader has ended.
  TEvent& Stopped() { return stopped_; }

 private:
  // A cancel wakes the readers that wait for the loop or for a large file's turn.
  void EventSignalled() override;
  bool Cancelled() const { return stopping_.load(std::memory_order_relaxed) || cancel_.IsSet(); }
  void Read();
  void ReadOne(TResult& result, uint8_t* buffer);

  const std::vector<const TPatchItem*> items_;
  const std::string home_;
  const TEvent& cancel_;
  const size_t large_at_once_;
  // File i lives in slot i % slots_.size() once a reader has started on it.
  std::vector<std::unique_ptr<TResult>> slots_;

  std::mutex mutex_;
  std::condition_variable turn_;        // a reader may take the next file
  std::condition_variable large_turn_;  // a reader may start on a large file
  std::condition_variable ended_;       // a reader ended
  size_t next_ = 0;                     // the next file a reader takes
  size_t taken_ = 0;                    // files before it are the loop's or passed over
  size_t large_reading_ = 0;
  size_t readers_running_ = 0;
  // Written under the mutex, for the waits; read without it between blocks.
  std::atomic<bool> stopping_ = false;
  TEvent stopped_;
};

}  // namespace quor
