#include "workers/checksum_thread.h"

#include <algorithm>
#include <memory>

#include "shell/file_stream.h"
#include "workers/crc32.h"

namespace quor {

TChecksumThread::TChecksumThread(std::string file_path, TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher), FilePath(std::move(file_path)) {}

TChecksumThread::~TChecksumThread() { Join(); }

void TChecksumThread::DoWork() {
  if (IsCancelled()) return;  // the file is never opened
  Checksum = kCrc32Start;
  // Runs however the work ends: a cancelled result is 0, anything else the finished
  // register (which is meaningless when a read failed).
  struct TCompletion {
    TChecksumThread& self;
    ~TCompletion() { self.Checksum = self.IsCancelled() ? 0 : Crc32Final(self.Checksum); }
  } completion{*this};

  TFileStream file(FilePath, TFileMode::ReadDenyWrite);
  file.Seek(0);
  const int64_t file_size = file.Size();
  int64_t remaining = file_size;
  // Every byte is read into it before use: no need to clear it first.
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(
      static_cast<size_t>(std::clamp<int64_t>(remaining, 1, kBlockSize)));
  Progress(FilePath, 0, file_size);
  while (remaining > 0) {
    if (IsCancelled()) break;
    const size_t n = static_cast<size_t>(std::min<int64_t>(remaining, kBlockSize));
    file.ReadExact(buffer.get(), n);
    Checksum = Crc32Update(Checksum, buffer.get(), static_cast<int64_t>(n));
    remaining -= static_cast<int64_t>(n);
    Progress(FilePath, file_size - remaining, file_size);
  }
}

}  // namespace quor
