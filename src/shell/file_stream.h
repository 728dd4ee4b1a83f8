#pragma once
// A file opened with Windows-style sharing. On POSIX the sharing is emulated among
// cooperating openers with advisory locks: "deny write" takes a shared lock and
// write access an exclusive one, both without waiting.

#include <memory>
#include <string>

#include "shell/contained_path.h"
#include "shell/date_time.h"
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
  // A file below a trusted folder (see contained_path.h): only a plain file is opened (never
  // a link, pipe or device), an existing file opened for writing must have no other name
  // (hard link), and the create modes never reuse what is there: they fail when the name
  // exists. Throws TUnsafePathError for a link on the way or in the last place, or a file
  // that is not plain; TFileError for other failures.
  TFileStream(const TContainedPath& path, TFileMode mode);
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
  // Whether FlushFileSystem is there for this program: natively it is; on Windows only an
  // administrator may flush a whole volume, so each file is flushed itself.
  static bool CanFlushFileSystem();
  // Pushes to the disk, and waits for, what was written to every file of the file system
  // this file is on: for many files written one after another, one call in place of a
  // Flush of each. Throws TFileError when it fails or CanFlushFileSystem() is false.
  void FlushFileSystem() const;
  // Sets only the last-write time of the open file to the local time `when` (milliseconds
  // dropped). False on failure.
  bool SetModified(TDateTime when);
  // Lets the owner, group and others run the open file (POSIX); nothing to do on Windows.
  bool MakeExecutable();
  // Whether the open file belongs to whom this process's new files belong: natively its
  // effective user; on Windows the owner its token gives new objects (the Administrators
  // group when elevated), or under Wine, which keeps no boundary between the programs of
  // one user, that user. A program with fewer rights cannot make a file that passes.
  bool OwnedLikeOwnFiles() const;

  const std::string& Path() const { return path_; }

 private:
  struct TImpl;
  std::string path_;
  std::unique_ptr<TImpl> impl_;
};

}  // namespace quor
