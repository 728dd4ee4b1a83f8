#include "engine/checksum_read_ahead.h"

#include <algorithm>

#include "shell/file_utils.h"
#include "workers/checksum_thread.h"
#include "workers/thread_pool.h"

namespace quor {
namespace {

constexpr int64_t kLargeFile = int64_t{1} << 20;
// How far the readers may run ahead of the loop, in files per reader.
constexpr size_t kFilesAheadPerReader = 32;

}  // namespace

TChecksumReadAhead::TChecksumReadAhead(std::vector<TFile> files, const TEvent& cancel,
                                       TProgressReporter& reporter, size_t readers,
                                       size_t large_at_once)
    : cancel_(cancel),
      large_at_once_(std::max<size_t>(large_at_once, 1)),
      max_ahead_(kFilesAheadPerReader * std::max<size_t>(readers, 1)) {
  results_.reserve(files.size());
  for (TFile& file : files)
    results_.push_back(std::make_unique<TResult>(std::move(file), reporter));
  readers = std::clamp<size_t>(readers, 1, std::max<size_t>(results_.size(), 1));
  readers_running_ = readers;
  cancel_.AddWatcher(this);
  for (size_t i = 0; i < readers; ++i) WorkerThreads().Run([this] { Read(); });
}

TChecksumReadAhead::~TChecksumReadAhead() {
  Stop();
  stopped_.Wait();
  cancel_.RemoveWatcher(this);
}

void TChecksumReadAhead::EventSignalled() {
  { const std::lock_guard lock(mutex_); }  // orders the wake-up after a waiter's test
  changed_.notify_all();
}

TChecksumReadAhead::TResult* TChecksumReadAhead::Take(const TPatchItem& item) {
  const std::lock_guard lock(mutex_);
  for (size_t i = taken_; i < results_.size(); ++i) {
    if (results_[i]->Item != &item) continue;
    taken_ = i + 1;
    changed_.notify_all();  // readers held back by the bound may go on
    return results_[i].get();
  }
  return nullptr;
}

void TChecksumReadAhead::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

void TChecksumReadAhead::Read() {
  // Every byte is read into it before use: no need to clear it first.
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(TChecksumThread::kBlockSize);
  for (;;) {
    size_t index;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        return Cancelled() || next_ >= results_.size() || next_ < taken_ + max_ahead_;
      });
      if (Cancelled() || next_ >= results_.size()) break;
      index = next_++;
    }
    TResult& result = *results_[index];
    ReadOne(result, buffer.get());
    result.Done.Set();
  }
  bool last;
  {
    const std::lock_guard lock(mutex_);
    last = --readers_running_ == 0;
    // The files no reader got to are left as stopped, so a late Take finds them done.
    if (last) {
      for (size_t i = next_; i < results_.size(); ++i) {
        results_[i]->Stopped = true;
        results_[i]->Done.Set();
      }
    }
  }
  if (last) stopped_.Set();
}

void TChecksumReadAhead::ReadOne(TResult& result, uint8_t* buffer) {
  if (Cancelled()) {
    result.Stopped = true;
    return;
  }
  const int64_t size = GetFileSize64(result.Path);
  if (size < 0) {
    result.Missing = true;
    return;
  }
  const bool large = size >= kLargeFile;
  if (large) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return Cancelled() || large_reading_ < large_at_once_; });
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
  } catch (...) {
    result.Error = std::current_exception();
  }
  if (large) {
    {
      const std::lock_guard lock(mutex_);
      --large_reading_;
    }
    changed_.notify_all();
  }
}

}  // namespace quor
