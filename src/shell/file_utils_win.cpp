#include <windows.h>

#include <cstdio>
#include <random>
#include <vector>

#include "shell/file_system_steps.h"
#include "shell/file_utils.h"
#include "shell/file_win.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

TScopedKernelHandle OpenExisting(const std::string& path, DWORD access) {
  return TScopedKernelHandle(CreateFileW(Utf8ToWide(path).c_str(), access, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Last-write time in local file time, read from a file opened while denying writers.
bool ReadLocalWriteTime(const std::string& path, FILETIME& local) {
  const TScopedKernelHandle file = OpenExisting(path, GENERIC_READ);
  FILETIME written{};
  return file && GetFileTime(file.Get(), nullptr, nullptr, &written) &&
         FileTimeToLocalFileTime(&written, &local);
}

// A local file time packed as a DOS date-time (date in the high half); -1 when it is
// outside the DOS range.
int32_t PackDosDate(const FILETIME& local) {
  WORD date = 0;
  WORD time = 0;
  if (!FileTimeToDosDateTime(&local, &date, &time)) return -1;
  return static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
}

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(Utf8ToWide(path).c_str());
}

}  // namespace

int64_t GetFileSize64(const std::string& path) {
  // Attribute data rather than a directory search, so wildcard characters never match
  // some other file.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Utf8ToWide(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) |
                              data.nFileSizeLow);
}

int32_t GetFileDosDate(const std::string& path) {
  FILETIME local{};
  return ReadLocalWriteTime(path, local) ? PackDosDate(local) : -1;
}

TFileSizeAndDate GetFileSizeAndDosDate(const std::string& path) {
  // The reparse point itself, when there is one: nothing is looked at through it.
  const TScopedKernelHandle file(
      CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.Get(), &info)) {
    // Held by a writer, not there at all, or a folder.
    const DWORD attributes = Attributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return {-1, -1, true};
    return {GetFileSize64(path), -1};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      GetFileType(file.Get()) != FILE_TYPE_DISK)
    return {-1, -1, true};
  TFileSizeAndDate result;
  result.Size =
      static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  FILETIME local{};
  if (FileTimeToLocalFileTime(&info.ftLastWriteTime, &local)) result.DosDate = PackDosDate(local);
  return result;
}

TDateTime GetFileModified(const std::string& path) {
  FILETIME local{};
  SYSTEMTIME parts{};
  TDateTime result = -1;
  if (!ReadLocalWriteTime(path, local) || !FileTimeToSystemTime(&local, &parts) ||
      !TryEncodeDateTime(
          {parts.wYear, parts.wMonth, parts.wDay, parts.wHour, parts.wMinute, parts.wSecond, 0},
          result))
    return -1;
  return result;
}

bool SetLocalWriteTime(HANDLE file, TDateTime when) {
  const TDateTimeParts parts = DecodeDateTime(when);
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(parts.Year);
  local.wMonth = static_cast<WORD>(parts.Month);
  local.wDay = static_cast<WORD>(parts.Day);
  local.wHour = static_cast<WORD>(parts.Hour);
  local.wMinute = static_cast<WORD>(parts.Minute);
  local.wSecond = static_cast<WORD>(parts.Second);
  FILETIME local_time{};
  FILETIME utc_time{};
  return SystemTimeToFileTime(&local, &local_time) &&
         LocalFileTimeToFileTime(&local_time, &utc_time) &&
         SetFileTime(file, nullptr, nullptr, &utc_time);
}

bool SetFileModified(const std::string& path, TDateTime when) {
  const TScopedKernelHandle file = OpenExisting(path, GENERIC_WRITE);
  return file && SetLocalWriteTime(file.Get(), when);
}

bool RenameFileNoReplace(const std::string& from, const std::string& to) {
  return MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(), 0) != 0;
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  // A copy beside the target renamed over it: a crash leaves the old file or the new one,
  // never a part of either. The copy's name is new for every call and created exclusively,
  // so nothing planted under a name the updater might use is ever written through; a name
  // that is taken only makes this call fail, and the caller tries again.
  const TScopedKernelHandle source(CreateFileW(Utf8ToWide(from).c_str(), GENERIC_READ,
                                               FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  FILETIME written{};
  if (!source || !GetFileTime(source.Get(), nullptr, nullptr, &written)) return false;
  std::random_device random;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".copy-%lu-%08x", GetCurrentProcessId(), random());
  const std::wstring temporary = Utf8ToWide(to + suffix);

  bool created = false;
  const bool copied = [&] {
    const TScopedKernelHandle target(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) return false;
    created = true;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(source.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
        return false;
      if (got == 0) break;
      DWORD put = 0;
      if (!WriteFile(target.Get(), buffer.data(), got, &put, nullptr) || put != got) return false;
    }
    // The copy keeps the source's date, as the system's own copy does: the updater
    // compares its file's date with the published one.
    return SetFileTime(target.Get(), nullptr, nullptr, &written) && FlushFileBuffers(target.Get());
  }();
  // A running program cannot be replaced by a rename either; the caller's retries wait
  // for it to end.
  if (copied && MoveFileExW(temporary.c_str(), Utf8ToWide(to).c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (created) DeleteFileW(temporary.c_str());
  return false;
}

bool RemoveFile(const std::string& path) {
  return DeleteFileW(Utf8ToWide(path).c_str()) != 0;
}

bool MakeExecutable(const std::string&) {
  return true;
}

bool FlushFileToDisk(const std::string& path) {
  const TScopedKernelHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file && FlushFileBuffers(file.Get());
}

bool FlushFileSystemOf(const std::string& folder) {
  FileSystemStep();
  // The volume itself: flushing it takes the rights of an administrator.
  wchar_t mount[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(Utf8ToWide(folder).c_str(), mount, MAX_PATH)) return false;
  std::wstring volume = mount;
  if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
  if (volume.size() != 2 || volume[1] != L':') return false;  // a drive letter only
  const TScopedKernelHandle handle(CreateFileW((L"\\\\.\\" + volume).c_str(), GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
  return handle && FlushFileBuffers(handle.Get());
}

void SetHiddenFolder(const std::string& path) {
  SetFileAttributesW(Utf8ToWide(path).c_str(), FILE_ATTRIBUTE_HIDDEN);
}

bool FileExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace quor
