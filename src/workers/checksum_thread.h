#pragma once
// Computes the CRC-32 of one file on a worker thread, front to back in 64 KiB blocks,
// with a progress report after every block; a cancel stops it between blocks.
// Results: Checksum (0 when cancelled; meaningless when Error is set) and Error.

#include <cstdint>
#include <string>

#include "workers/worker_thread.h"

namespace quor {

class TChecksumThread final : public TCommonThread {
 public:
  static constexpr size_t kBlockSize = 65536;

  explicit TChecksumThread(std::string file_path,
                           TMainThreadDispatcher& dispatcher = MainDispatcher());
  ~TChecksumThread() override;

  const std::string FilePath;
  uint32_t Checksum = 0;

 private:
  void DoWork() override;
};

}  // namespace quor
