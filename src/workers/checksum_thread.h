#pragma once
// Computes the CRC-32 of one file on a worker thread, front to back in 64 KiB blocks,
// with a progress report after every block; a cancel stops it between blocks.
// Results: Checksum (0 when cancelled; meaningless when the file could not be read),
// Failure (why it could not be read) and Error (the failure's text).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/contained_path.h"
#include "shell/file_error.h"
#include "tasks/worker_thread.h"

namespace quor {

class TChecksumWork : public TCommonThread {
 public:
  static constexpr size_t kBlockSize = 65536;

  // A file below a trusted folder: no link is followed on the way, and only a plain file
  // is read (a link, pipe or device in its place fails with TUnsafePathError).
  explicit TChecksumWork(TContainedPath file_path,
                         TMainThreadDispatcher& dispatcher = MainDispatcher());
  // A file named by a full path, its folder trusted.
  explicit TChecksumWork(const std::string& file_path,
                         TMainThreadDispatcher& dispatcher = MainDispatcher())
      : TChecksumWork(TContainedPath::OfLeaf(file_path), dispatcher) {}

  const std::string FilePath;
  uint32_t Checksum = 0;
  // Kind None when the file was read (or the work cancelled).
  TFileFailure Failure;

 protected:
  ~TChecksumWork() override = default;

 private:
  void DoWork() override;
  TContainedPath path_;
};

// The worker: joins its thread before any part of the work is destroyed.
using TChecksumThread = TWorker<TChecksumWork>;

// The work of a checksum, for callers that read many files on one thread: the CRC-32 of
// the file at `path` (a plain file, as above), read in TChecksumThread::kBlockSize blocks through
// `buffer` (one block long), with `progress` (when set) after the opening and after every block.
// None when `stop` was true before a block; throws when the file cannot be opened or read.
std::optional<uint32_t> ReadFileChecksum(const TContainedPath& path, uint8_t* buffer,
                                         const std::function<bool()>& stop,
                                         const TProgressCallback& progress);

}  // namespace quor
