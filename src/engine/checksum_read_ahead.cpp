#include "engine/checksum_read_ahead.h"

#include <algorithm>

#include "patch/patch_item.h"
#include "shell/file_utils.h"
#include "tasks/thread_pool.h"
#include "workers/checksum_thread.h"

namespace quor {
namespace {

constexpr int64_t kLargeFile = int64_t{1} << 20;
// How far the readers may run ahead of the loop, in files per reader.
constexpr size_t kFilesAheadPerReader = 32;

}  // namespace

TChecksumReadAhead::TChecksumReadAhead(std::vector<const TPatchItem*> items, std::string home,
                                       const TEvent& cancel, TProgressReporter& reporter,
                                       size_t readers, size_t large_at_once)
    : items_(std::move(items)),
      home_(std::move(home)),
      cancel_(cancel),
      large_at_once_(std::max<size_t>(large_at_once, 1)) {
  readers = std::clamp<size_t>(readers, 1, std::max<size_t>(items_.size(), 1));
  // The slots of the files within reach of the readers, and of the loop's current one.
  const size_t slots = std::min(kFilesAheadPerReader * readers + 1, items_.size());
  for (size_t i = 0; i < slots; ++i) {
    slots_.push_back(std::make_unique<TResult>(reporter));
    slots_.back()->Done.Set();  // a slot is free while its file is done
  }
  readers_running_ = readers;
  cancel_.AddWatcher(this);
  for (size_t i = 0; i < readers; ++i) WorkerThreads().Run([this] { Read(); });
}

TChecksumReadAhead::~TChecksumReadAhead() {
  Stop();
  {
    // Not stopped_.Wait(): the last reader still holds the lock after setting it.
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return readers_running_ == 0; });
  }
  cancel_.RemoveWatcher(this);
}

void TChecksumReadAhead::EventSignalled() {
  { const std::lock_guard lock(mutex_); }  // orders the wake-up after a waiter's test
  turn_.notify_all();
  large_turn_.notify_all();
}

TChecksumReadAhead::TResult* TChecksumReadAhead::Take(const TPatchItem& item) {
  const std::lock_guard lock(mutex_);
  size_t index = taken_;
  while (index < items_.size() && items_[index] != &item) ++index;
  if (index == items_.size()) return nullptr;
  taken_ = index + 1;
  TResult* result = nullptr;
  if (index < next_) {
    result = slots_[index % slots_.size()].get();
  } else {
    next_ = index + 1;  // the loop reads this one itself
  }
  turn_.notify_one();  // a reader held back by the bound may go on
  return result;
}

size_t TChecksumReadAhead::FilesReached() {
  const std::lock_guard lock(mutex_);
  return next_;
}

void TChecksumReadAhead::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  turn_.notify_all();
  large_turn_.notify_all();
}

void TChecksumReadAhead::Read() {
  // Every byte is read into it before use: no need to clear it first.
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(TChecksumThread::kBlockSize);
  for (;;) {
    TResult* result;
    {
      std::unique_lock lock(mutex_);
      // File i may take its slot once the loop is past the slot's earlier file (i minus
      // the ring's size, which must not be the loop's current one) and that file's reader
      // is done with it.
      const auto slot_free = [&] {
        return next_ + 1 < taken_ + slots_.size() && slots_[next_ % slots_.size()]->Done.IsSet();
      };
      turn_.wait(lock, [&] { return Cancelled() || next_ >= items_.size() || slot_free(); });
      if (Cancelled() || next_ >= items_.size()) break;
      const size_t index = next_++;
      // One reader is woken at a time, each one for the next: no herd of readers wakes
      // for the one file the loop took back.
      if (next_ >= items_.size()) {
        turn_.notify_all();
      } else if (slot_free()) {
        turn_.notify_one();
      }
      result = slots_[index % slots_.size()].get();
      result->Path = {home_, items_[index]->Original.FileName};
      result->Missing = false;
      result->Stopped = false;
      result->Checksum = 0;
      result->Failure = {};
      result->Done.Reset();
      result->Gate.Close();
    }
    ReadOne(*result, buffer.get());
    {
      // Under the lock, so a reader waiting for this slot sees it done.
      const std::lock_guard lock(mutex_);
      result->Done.Set();
    }
    turn_.notify_one();
  }
  // The last touch of this object, under the lock: the destructor waits for it.
  const std::lock_guard lock(mutex_);
  if (--readers_running_ == 0) stopped_.Set();
  ended_.notify_all();
}

void TChecksumReadAhead::ReadOne(TResult& result, uint8_t* buffer) {
  result.Look = LookAtFile(result.Path);
  const int64_t size = result.Look.Size;
  if (size < 0) {
    result.Missing = true;
    return;
  }
  const bool large = size >= kLargeFile;
  if (large) {
    std::unique_lock lock(mutex_);
    large_turn_.wait(lock, [&] { return Cancelled() || large_reading_ < large_at_once_; });
    if (Cancelled()) {
      result.Stopped = true;
      return;
    }
    ++large_reading_;
  }
  try {
    const std::optional<uint32_t> checksum = ReadFileChecksum(
        result.Path, buffer, [this] { return Cancelled(); }, result.Gate.Callback());
    result.Stopped = !checksum;
    result.Checksum = checksum.value_or(0);
  } catch (const std::exception& error) {
    result.Failure = FileFailureOf(error);
  }
  if (large) {
    {
      const std::lock_guard lock(mutex_);
      --large_reading_;
    }
    large_turn_.notify_one();
  }
}

}  // namespace quor
