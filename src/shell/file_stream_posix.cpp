/*
 * Gives a file stream its POSIX body: a descriptor opened under a share lock, then read, written,
 * sized and flushed through system calls. The plain-path constructor opens whatever the path
 * names, while the contained-path one walks to the parent folder first and refuses links and, for
 * writing, files with a second name. Later calls share the one descriptor and its file offset, so
 * Read, Write and Seek affect each other. Failures there throw with the errno text, but
 * SetModified, MakeExecutable and OwnedLikeOwnFiles answer false instead.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "shell/file_error.h"
#include "shell/file_posix.h"
#include "shell/file_stream.h"
#include "shell/file_system_steps.h"

namespace quor {
namespace {

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
  // Taken before the message is built, since the allocations and strerror below may change errno.
  const int code = errno;
  throw TFileError(what + " \"" + path + "\": " + std::strerror(code), code);
}

}  // namespace

struct TFileStream::TImpl {
  TScopedFd fd;
};

TFileStream::TFileStream(const std::string& path, TFileMode mode)
    : path_(path), impl_(std::make_unique<TImpl>()) {
  switch (mode) {
    case TFileMode::ReadDenyWrite:
      impl_->fd = OpenShared(path, O_RDONLY, TPosixShare::DenyWrite);
      break;
    case TFileMode::ReadWriteDenyWrite:
    case TFileMode::ReadWriteExclusive:
      impl_->fd = OpenShared(path, O_RDWR, TPosixShare::WriteAccess);
      break;
    case TFileMode::CreateDenyWrite:
    case TFileMode::CreateExclusive:
      // Truncate only once the lock is held, so a file in use is never emptied.
      impl_->fd = OpenShared(path, O_RDWR | O_CREAT, TPosixShare::WriteAccess);
      // A failed open skips the truncation, so errno still tells the open's reason when the check
      // below the switch throws.
      if (impl_->fd && ::ftruncate(impl_->fd.Get(), 0) != 0)
        ThrowFileError("Cannot create file", path);
      break;
  }
  if (!impl_->fd) {
    const bool create = mode == TFileMode::CreateDenyWrite || mode == TFileMode::CreateExclusive;
    ThrowFileError(create ? "Cannot create file" : "Cannot open file", path);
  }
}

TFileStream::TFileStream(const TContainedPath& path, TFileMode mode)
    : path_(path.Full()), impl_(std::make_unique<TImpl>()) {
  // Announced once, ahead of the open and outside the loop, so a second attempt does not count as
  // another step; reading changes nothing on disk and is not announced.
  if (mode != TFileMode::ReadDenyWrite) FileSystemStep();
  const bool create = mode == TFileMode::CreateDenyWrite || mode == TFileMode::CreateExclusive;
  const bool read_only = mode == TFileMode::ReadDenyWrite;
  struct stat info {};
  for (int attempt = 0; attempt < 2 && !impl_->fd; ++attempt) {
    std::string leaf;
    const TFolderRef folder =
        OpenParentFolder(path, false, leaf, read_only ? TFolderUse::Look : TFolderUse::Change);
    if (!folder) break;
    // O_EXCL makes creation fail on a taken name, so there is nothing to truncate here, unlike in
    // the plain-path constructor. O_NOFOLLOW guards the last component only; the folders before it
    // are OpenParentFolder's part.
    const int flags =
        (read_only ? O_RDONLY : O_RDWR) | O_NOFOLLOW | (create ? O_CREAT | O_EXCL : 0);
    impl_->fd =
        OpenSharedAt(folder->Get(), leaf.c_str(), flags,
                     read_only ? TPosixShare::DenyWrite : TPosixShare::WriteAccess, &info, true);
    // A file made in a held folder deleted meanwhile goes where a folder stands in its
    // place now (walked to again); an existing file was in the deleted folder.
    if (impl_->fd || !create || errno != ENOENT || !LetGoIfDeleted(path, folder)) break;
  }
  if (!impl_->fd) {
    // The code O_NOFOLLOW gives when the last component is a symbolic link.
    if (errno == ELOOP) {
      const int code = errno;
      throw TUnsafePathError("\"" + path_ + "\" runs through a link", code);
    }
    if (errno == EINVAL) throw TUnsafePathError("\"" + path_ + "\" is not a plain file", EINVAL);
    ThrowFileError(create ? "Cannot create file" : "Cannot open file", path_);
  }
  // A second name would let the file stand for one outside the folder.
  if (!read_only && info.st_nlink > 1) {
    // With st_nlink at 2, a write here would also change what the other name shows. Reading
    // changes nothing, so ReadDenyWrite skips this test.
    impl_->fd.Reset();
    throw TUnsafePathError("\"" + path_ + "\" has another name (a hard link)", EMLINK);
  }
}

// Defaulted here, where TImpl is complete, because destroying impl_ needs its definition.
TFileStream::~TFileStream() = default;

// Returns less than count only at the end of the file: asked for 100 bytes with 60 left, it gets
// 60, then 0, and returns 60. A read cut off by a signal is repeated.
size_t TFileStream::Read(void* buffer, size_t count) {
  auto* bytes = static_cast<char*>(buffer);
  size_t total = 0;
  while (total < count) {
    const ssize_t got = ::read(impl_->fd.Get(), bytes + total, count - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowFileError("Cannot read file", path_);
    if (got == 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

void TFileStream::Write(const void* buffer, size_t count) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const ssize_t put = ::write(impl_->fd.Get(), bytes, count);
    if (put < 0 && errno == EINTR) continue;
    // Zero counts as failure too, otherwise a write that makes no progress would loop forever.
    if (put <= 0) ThrowFileError("Cannot write file", path_);
    bytes += put;
    count -= static_cast<size_t>(put);
  }
}

int64_t TFileStream::Position() const {
  // Moving by 0 from the current place reports the offset without changing it.
  const off_t position = ::lseek(impl_->fd.Get(), 0, SEEK_CUR);
  if (position < 0) ThrowFileError("Cannot seek in file", path_);
  return position;
}

void TFileStream::Seek(int64_t position) {
  if (::lseek(impl_->fd.Get(), static_cast<off_t>(position), SEEK_SET) < 0)
    ThrowFileError("Cannot seek in file", path_);
}

int64_t TFileStream::Size() const {
  struct stat info {};
  if (::fstat(impl_->fd.Get(), &info) != 0) ThrowFileError("Cannot read the size of file", path_);
  return info.st_size;
}

// Leaves the offset where it is, even past a new, shorter end; growth reads as zeros.
void TFileStream::SetSize(int64_t size) {
  if (::ftruncate(impl_->fd.Get(), static_cast<off_t>(size)) != 0)
    ThrowFileError("Cannot set the size of file", path_);
}

void TFileStream::Flush() {
  if (::fsync(impl_->fd.Get()) != 0) ThrowFileError("Cannot flush file", path_);
}

bool TFileStream::CanFlushFileSystem() {
  return true;
}

void TFileStream::FlushFileSystem() const {
  // The descriptor merely picks the file system; data written to other files on it is flushed as
  // well.
  if (::syncfs(impl_->fd.Get()) != 0) ThrowFileError("Cannot flush the file system of", path_);
}

bool TFileStream::SetModified(TDateTime when) {
  return SetModifiedTime(impl_->fd.Get(), when);
}

bool TFileStream::MakeExecutable() {
  struct stat info {};
  // Adds the three execute bits and keeps the rest: 0644 becomes 0755.
  return ::fstat(impl_->fd.Get(), &info) == 0 &&
         ::fchmod(impl_->fd.Get(), info.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) == 0;
}

bool TFileStream::OwnedLikeOwnFiles() const {
  struct stat info {};
  // The effective user is compared, as that is the one new files normally belong to.
  return ::fstat(impl_->fd.Get(), &info) == 0 && info.st_uid == ::geteuid();
}

}  // namespace quor
