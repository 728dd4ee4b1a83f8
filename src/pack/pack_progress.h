#pragma once
// Progress of the packer's work, gathered from its worker threads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

namespace quor {

// What the counts of a report are about.
enum class TPackStage {
  Files,   // the client files a build keeps or compresses, or a check reads
  Deltas,  // the files a build makes deltas for or checks the deltas of
};

struct TPackProgress {
  enum class TEvent {
    Bytes,     // more bytes of the named file were read
    FileDone,  // the named file is finished
  };
  TEvent Event = TEvent::Bytes;
  TPackStage Stage = TPackStage::Files;
  size_t FilesDone = 0;
  size_t FilesTotal = 0;
  // Bytes read out of those that have to be read: by a build, of the files it compresses
  // (the total grows when a kept archive turns out to be damaged, or a kept file has to be
  // read for its hash); by a check, of the listed sizes.
  int64_t BytesDone = 0;
  int64_t BytesTotal = 0;
  std::string Name;     // the file the report is about (relative name)
  bool Packed = false;  // FileDone of a build: the file was compressed (or got new deltas)
};

// Called on the worker threads, one call at a time.
using TPackProgressCallback = std::function<void(const TPackProgress&)>;

// Keeps the counts and hands each report to the callback under its lock, so the callback
// needs none of its own.
class TPackProgressTracker {
 public:
  TPackProgressTracker(TPackProgressCallback callback, size_t files_total, int64_t bytes_total,
                       TPackStage stage = TPackStage::Files)
      : callback_(std::move(callback)) {
    state_.Stage = stage;
    state_.FilesTotal = files_total;
    state_.BytesTotal = bytes_total;
  }

  void AddBytesTotal(int64_t bytes) {
    const std::lock_guard lock(mutex_);
    state_.BytesTotal += bytes;
  }

  void AddBytes(const std::string& name, int64_t bytes) {
    const std::lock_guard lock(mutex_);
    state_.BytesDone += bytes;
    Report(TPackProgress::TEvent::Bytes, name, false);
  }

  void FileDone(const std::string& name, bool packed) {
    const std::lock_guard lock(mutex_);
    ++state_.FilesDone;
    Report(TPackProgress::TEvent::FileDone, name, packed);
  }

 private:
  void Report(TPackProgress::TEvent event, const std::string& name, bool packed) {
    if (!callback_) return;
    state_.Event = event;
    state_.Name = name;
    state_.Packed = packed;
    callback_(state_);
  }

  std::mutex mutex_;
  TPackProgressCallback callback_;
  TPackProgress state_;
};

}  // namespace quor
