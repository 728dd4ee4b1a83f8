#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "shell/file_posix.h"
#include "shell/file_system_steps.h"
#include "shell/file_utils.h"

namespace quor {
namespace {

bool LocalParts(time_t when, TDateTimeParts& parts) {
  tm local{};
  if (!localtime_r(&when, &local)) return false;
  parts = {local.tm_year + 1900,
           local.tm_mon + 1,
           local.tm_mday,
           local.tm_hour,
           local.tm_min,
           local.tm_sec,
           0};
  return true;
}

// Last-write time of a file opened for reading while denying writers.
bool ReadModifiedParts(const std::string& path, TDateTimeParts& parts) {
  struct stat info {};
  const TScopedFd fd = OpenShared(path, O_RDONLY, TPosixShare::DenyWrite, &info);
  return fd && LocalParts(info.st_mtim.tv_sec, parts);
}

}  // namespace

int64_t GetFileSize64(const std::string& path) {
  struct stat info {};
  if (::stat(NativePath(path).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return -1;
  return static_cast<int64_t>(info.st_size);
}

int32_t GetFileDosDate(const std::string& path) {
  TDateTimeParts parts;
  return ReadModifiedParts(path, parts) ? PackDosDateTime(parts) : -1;
}

// One lstat, no opening: an open costs several times a stat, and a check of a large
// installation makes one look per file. The advisory locks that stand in for Windows
// sharing are not visible to a stat; that loses nothing here, because this program
// writes installed files under temporary names and renames them into place, so no
// cooperating writer ever holds a file under its installed name.
TFileSizeAndDate GetFileSizeAndDosDate(const std::string& path) {
  struct stat info {};
  if (::lstat(NativePath(path).c_str(), &info) != 0) return {};
  return LookOf(info);
}

TFileSizeAndDate LookOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return {};
  if (!S_ISREG(info.st_mode)) return {-1, -1, true};
  TDateTimeParts parts;
  return {static_cast<int64_t>(info.st_size),
          LocalParts(info.st_mtim.tv_sec, parts) ? PackDosDateTime(parts) : -1};
}

TDateTime GetFileModified(const std::string& path) {
  TDateTimeParts parts;
  TDateTime result = -1;
  if (!ReadModifiedParts(path, parts) || !TryEncodeDateTime(parts, result)) return -1;
  return result;
}

bool SetModifiedTime(int fd, TDateTime when) {
  const TDateTimeParts parts = DecodeDateTime(when);
  tm local{};
  local.tm_year = parts.Year - 1900;
  local.tm_mon = parts.Month - 1;
  local.tm_mday = parts.Day;
  local.tm_hour = parts.Hour;
  local.tm_min = parts.Minute;
  local.tm_sec = parts.Second;
  local.tm_isdst = -1;
  const time_t seconds = std::mktime(&local);
  if (seconds == static_cast<time_t>(-1)) return false;
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  return ::futimens(fd, times) == 0;
}

bool SetFileModified(const std::string& path, TDateTime when) {
  const TScopedFd fd = OpenShared(path, O_WRONLY, TPosixShare::WriteAccess);
  return fd && SetModifiedTime(fd.Get(), when);
}

bool RenameFileNoReplace(const std::string& from, const std::string& to) {
  const std::string source = NativePath(from);
  const std::string target = NativePath(to);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails when the target exists.
  if (::link(source.c_str(), target.c_str()) != 0) return false;
  ::unlink(source.c_str());
  return true;
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  // A copy beside the target renamed over it: a running program keeps its old file and the
  // path names the new one at once, and a crash leaves the old file or the new one, never a
  // part of either. The copy's name is new for every call and created exclusively without
  // following links, so nothing planted under a name the updater might use is ever written
  // through; a name that is taken only makes this call fail, and the caller tries again.
  const TScopedFd source(::open(NativePath(from).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!source || ::fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".copy-%ld-%08x", static_cast<long>(::getpid()), random());
  const std::string temporary = NativePath(to) + suffix;

  bool created = false;
  const bool copied = [&] {
    // Permission bits only: a set-user-id bit is not carried over to the copy.
    const mode_t mode = info.st_mode & 0777;
    const TScopedFd target(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!target) return false;
    created = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = ::read(source.Get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      for (ssize_t done = 0; done < got;) {
        const ssize_t put =
            ::write(target.Get(), buffer.data() + done, static_cast<size_t>(got - done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += put;
      }
    }
    // The copy keeps the source's date, as the Windows copy does: the updater compares its
    // file's date with the published one. The mode is set again past the umask.
    const timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
    return ::fchmod(target.Get(), mode) == 0 && ::futimens(target.Get(), times) == 0 &&
           ::fsync(target.Get()) == 0;
  }();
  // A target that a cooperating program holds for writing (as Windows would deny the
  // replacement of a file in use) is left alone this time: the caller tries again.
  const TScopedFd held = OpenShared(to, O_RDONLY | O_NOFOLLOW, TPosixShare::WriteAccess);
  const bool free = held || errno == ENOENT;
  if (copied && free && ::rename(temporary.c_str(), NativePath(to).c_str()) == 0) return true;
  if (created) ::unlink(temporary.c_str());
  return false;
}

bool RemoveFile(const std::string& path) {
  return ::unlink(NativePath(path).c_str()) == 0;
}

bool MakeExecutable(const std::string& path) {
  struct stat info {};
  const std::string native = NativePath(path);
  return ::stat(native.c_str(), &info) == 0 &&
         ::chmod(native.c_str(), info.st_mode | S_IXUSR | S_IXGRP | S_IXOTH) == 0;
}

bool FlushFileToDisk(const std::string& path) {
  const TScopedFd fd = OpenShared(path, O_RDONLY, TPosixShare::None);
  return fd && ::fsync(fd.Get()) == 0;
}

bool FlushFileSystemOf(const std::string& folder) {
  FileSystemStep();
  const TScopedFd fd(::open(NativePath(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && ::syncfs(fd.Get()) == 0;
}

void SetHiddenFolder(const std::string&) {
  // POSIX has no hidden attribute; a folder is hidden only by a leading dot in its name.
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(NativePath(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info {};
  return ::stat(NativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace quor
