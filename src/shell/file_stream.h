#pragma once
// A file opened with Windows-style sharing. On POSIX the sharing is emulated among
// cooperating openers with advisory locks: "deny write" takes a shared lock and
// write access an exclusive one, both without waiting.

#include <memory>
#include <string>

#include "shell/stream.h"

namespace quor {

enum class TFileMode {
  ReadDenyWrite,       // existing file, read; others may read but not write
  ReadWriteDenyWrite,  // existing file, read and write; others may read
  CreateDenyWrite,     // create or truncate, read and write; others may read
  ReadWriteExclusive,  // existing file, read and write; not shared at all
  CreateExclusive,     // create or truncate, read and write; not shared at all
};

class TFileStream final : public TStream {
 public:
  // Throws std::runtime_error naming the path when the file cannot be opened.
  TFileStream(const std::string& path, TFileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Position() const override;
  void Seek(int64_t position) override;
  int64_t Size() const override;
  void SetSize(int64_t size) override;
  // Pushes written data to the disk.
  void Flush();

  const std::string& Path() const { return path_; }

 private:
  struct TImpl;
  std::string path_;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace quor
