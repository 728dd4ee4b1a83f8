#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

#include "shell/file_posix.h"
#include "shell/file_utils.h"

namespace quor {
namespace {

bool LocalParts(time_t when, TDateTimeParts& parts) {
  tm local{};
  if (!localtime_r(&when, &local)) return false;
  parts = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
           local.tm_sec, 0};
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
  if (::lstat(NativePath(path).c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return {};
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
  // path names the new one at once.
  const std::string temporary = to + ".copy-" + std::to_string(::getpid());
  std::error_code error;
  std::filesystem::copy_file(ToFsPath(from), ToFsPath(temporary),
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error || ::rename(NativePath(temporary).c_str(), NativePath(to).c_str()) != 0) {
    ::unlink(NativePath(temporary).c_str());
    return false;
  }
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(NativePath(path).c_str()) == 0; }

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
