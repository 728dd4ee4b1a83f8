#pragma once
// The checksums of a full check, read on a few threads ahead of the update loop, which
// takes them one by one in list order. Each reader takes the next file of the list
// itself, so a small file costs the loop no thread start or hand-over, and the loop only
// waits when it has caught up with the readers.
//
// The readers stay within a bounded number of files of the loop, so a loop busy repairing
// a file does not have the rest of the installation read meanwhile; and they read at most
// one large file per core at a time, so a spinning disk is not asked for many long reads
// at once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/progress_gate.h"
#include "workers/event.h"
#include "workers/progress_reporter.h"

namespace quor {

struct TPatchItem;

class TChecksumReadAhead : private TEventWatcher {
 public:
  struct TFile {
    const TPatchItem* Item = nullptr;
    std::string Path;
  };

  // One file's result, written by a reader before it sets Done.
  struct TResult {
    explicit TResult(TFile file, TProgressReporter& reporter)
        : Item(file.Item), Path(std::move(file.Path)), Gate(reporter) {}
    const TPatchItem* const Item;
    const std::string Path;
    bool Missing = false;   // there was no file to read
    bool Stopped = false;   // the readers stopped before it was read to its end
    uint32_t Checksum = 0;  // when neither Missing, Stopped nor Error
    std::exception_ptr Error;
    TEvent Done;
    // The reader's progress, held until the loop waits for this file.
    TProgressGate Gate;
  };

  // Starts `readers` threads over `files` (in the loop's order). A set `cancel` stops
  // them between blocks. `large_at_once` bounds the files of 1 MiB or more read at a time.
  TChecksumReadAhead(std::vector<TFile> files, const TEvent& cancel, TProgressReporter& reporter,
                     size_t readers, size_t large_at_once);
  // Stops the readers and waits for them. Main thread: a reader may be waiting for the
  // main thread to take a progress report, so a caller that can wait processing the
  // dispatcher's tasks stops them first (Stop, then wait for Stopped()).
  ~TChecksumReadAhead();
  TChecksumReadAhead(const TChecksumReadAhead&) = delete;
  TChecksumReadAhead& operator=(const TChecksumReadAhead&) = delete;

  // The result for `item`, when it comes after the last one taken; the results before it
  // are passed over. Null when the item is not ahead (a file checked once more, say).
  TResult* Take(const TPatchItem& item);

  void Stop();
  // Set when every reader has ended.
  TEvent& Stopped() { return stopped_; }

 private:
  // A cancel wakes the readers that wait for the loop or for a large file's turn.
  void EventSignalled() override;
  bool Cancelled() const { return stopping_.load(std::memory_order_relaxed) || cancel_.IsSet(); }
  void Read();
  void ReadOne(TResult& result, uint8_t* buffer);

  const TEvent& cancel_;
  const size_t large_at_once_;
  const size_t max_ahead_;
  std::vector<std::unique_ptr<TResult>> results_;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;   // the next file a reader takes
  size_t taken_ = 0;  // files before it are the loop's or passed over
  size_t large_reading_ = 0;
  size_t readers_running_ = 0;
  // Written under the mutex, for the waits; read without it between blocks.
  std::atomic<bool> stopping_ = false;
  TEvent stopped_;
};

}  // namespace quor
