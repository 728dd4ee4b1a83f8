#include "workers/checksum_thread.h"

#include <algorithm>
#include <memory>

#include "codec/crc32.h"
#include "shell/file_stream.h"

namespace quor {

// FilePath is declared before path_, so Full() is read before file_path is moved from.
TChecksumWork::TChecksumWork(TContainedPath file_path, TMainThreadDispatcher& dispatcher)
    : TCommonThread(dispatcher), FilePath(file_path.Full()), path_(std::move(file_path)) {}

void TChecksumWork::DoWork() {
  if (IsCancelled()) return;  // the file is never opened
  // Every byte is read into it before use: no need to clear it first.
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kBlockSize);
  try {
    const std::optional<uint32_t> checksum = ReadFileChecksum(
        path_, buffer.get(), [this] { return IsCancelled(); }, OnProgress);
    Checksum = IsCancelled() ? 0 : checksum.value_or(0);
  } catch (const std::exception& error) {
    Failure = FileFailureOf(error);
    throw;
  }
}

std::optional<uint32_t> ReadFileChecksum(const TContainedPath& contained, uint8_t* buffer,
                                         const std::function<bool()>& stop,
                                         const TProgressCallback& progress) {
  TFileStream file(contained, TFileMode::ReadDenyWrite);
  const std::string path = contained.Full();
  file.Seek(0);
  const int64_t file_size = file.Size();
  int64_t remaining = file_size;
  // An empty file skips the loop, so its checksum is ~0xFFFFFFFF = 0.
  uint32_t reg = kCrc32Start;
  if (progress) progress(path, 0, file_size);
  while (remaining > 0) {
    if (stop()) return std::nullopt;
    // A file of 100000 bytes is read as 65536, then 34464.
    const size_t n = static_cast<size_t>(
        std::min<int64_t>(remaining, static_cast<int64_t>(TChecksumWork::kBlockSize)));
    file.ReadExact(buffer, n);
    reg = Crc32Update(reg, buffer, static_cast<int64_t>(n));
    remaining -= static_cast<int64_t>(n);
    if (progress) progress(path, file_size - remaining, file_size);
  }
  return Crc32Final(reg);
}

}  // namespace quor
