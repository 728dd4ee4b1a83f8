#include <windows.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "shell/contained_path.h"
#include "shell/file_system_steps.h"
#include "shell/file_utils.h"
#include "shell/file_win.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

// A file name as names compare without regard to case.
std::wstring UpperCase(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// What a directory entry tells, as GetFileSizeAndDosDate gives it: a folder is no file,
// a reparse point is not a plain one.
TFileSizeAndDate LookOf(DWORD attributes, DWORD size_high, DWORD size_low,
                        const FILETIME& written) {
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {-1, -1, true};
  TFileSizeAndDate look;
  look.Size = static_cast<int64_t>((static_cast<uint64_t>(size_high) << 32) | size_low);
  FILETIME local{};
  WORD date = 0;
  WORD time = 0;
  if (FileTimeToLocalFileTime(&written, &local) && FileTimeToDosDateTime(&local, &date, &time))
    look.DosDate = static_cast<int32_t>((static_cast<uint32_t>(date) << 16) | time);
  return look;
}

DWORD Attributes(const std::string& path) {
  // For a link this reports the attributes of the link itself, which is what lets the callers see
  // the reparse flag.
  return GetFileAttributesW(Utf8ToWide(path).c_str());
}

bool IsReparsePoint(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Checks the folders on the way (and, with `create`, makes the missing ones); the result
// is the last error.
bool FoldersAreSafe(const TContainedPath& path, bool create = false) {
  const DWORD error = CheckFoldersBelow(path, create);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

}  // namespace

bool RunsThroughLink(const TContainedPath& path) {
  return CheckFoldersBelow(path, false) == kErrorLinkOnTheWay;
}

bool RemoveFile(const TContainedPath& path) {
  FileSystemStep();
  // A symbolic link in the last place is deleted itself; a folder or junction is refused.
  // A link Wine shows as a plain file is left: deleting its name would delete its target.
  return FoldersAreSafe(path) && NameIsNoHiddenLink(path.Full()) &&
         DeleteFileW(Utf8ToWide(path.Full()).c_str()) != 0;
}

bool RenameFileNoReplace(const TContainedPath& from, const TContainedPath& to) {
  FileSystemStep();
  // Renaming a link Wine shows as a plain file would move its target.
  return FoldersAreSafe(from) && FoldersAreSafe(to) && NameIsNoHiddenLink(from.Full()) &&
         MoveFileExW(Utf8ToWide(from.Full()).c_str(), Utf8ToWide(to.Full()).c_str(), 0) != 0;
}

bool CreateFolders(const TContainedPath& folder) {
  FileSystemStep();
  if (PathComponents(folder.Relative).empty()) return CreateFolders(folder.Root);
  if (!FoldersAreSafe(folder, true)) return false;
  const std::string full = folder.Full();
  // Fails harmlessly when the folder exists; the attributes afterwards settle the result.
  CreateDirectoryW(Utf8ToWide(full).c_str(), nullptr);
  const DWORD attributes = Attributes(full);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveEmptyFolder(const TContainedPath& folder) {
  FileSystemStep();
  // A folder the run holds cannot be removed: let go of it first.
  LetGoOfFolder(folder);
  const std::string full = folder.Full();
  // RemoveDirectory would take a junction away without looking inside: leave it.
  return FoldersAreSafe(folder) && !IsReparsePoint(full) &&
         RemoveDirectoryW(Utf8ToWide(full).c_str()) != 0;
}

bool FlushFileToDisk(const TContainedPath& path) {
  FileSystemStep();
  if (!FoldersAreSafe(path)) return false;
  const TScopedKernelHandle file(CreateFileW(
      Utf8ToWide(path.Full()).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return file && HandleIsAt(file.Get(), path.Full()) && FlushFileBuffers(file.Get());
}

void SetHiddenFolder(const TContainedPath& folder) {
  const std::string full = folder.Full();
  if (FoldersAreSafe(folder) && !IsReparsePoint(full))
    SetFileAttributesW(Utf8ToWide(full).c_str(), FILE_ATTRIBUTE_HIDDEN);
}

TFileSizeAndDate LookAtFile(const TContainedPath& path) {
  // The directory entry, as a listing gives it: no opening of the file.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Utf8ToWide(path.Full()).c_str(), GetFileExInfoStandard, &data))
    return {};
  return LookOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
}

TFolderListing LookInFolder(const TContainedPath& folder, std::span<const std::string_view> names,
                            std::span<TFileSizeAndDate> looks) {
  // The folder itself is checked (and held) with those above it.
  const DWORD error = CheckFoldersBelow(folder.Sibling(folder.Relative + "\\*"), false);
  if (error == kErrorLinkOnTheWay) return TFolderListing::NotListed;
  if (error != ERROR_SUCCESS) {
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DIRECTORY)
      return TFolderListing::NotListed;
    std::fill(looks.begin(), looks.end(), TFileSizeAndDate{});
    return TFolderListing::Missing;
  }
  std::wstring pattern = Utf8ToWide(folder.Full());
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  // Names compare as the file system compares them: without regard to case.
  std::unordered_map<std::wstring, size_t> wanted;
  wanted.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) wanted.emplace(UpperCase(Utf8ToWide(names[i])), i);
  std::vector<TFileSizeAndDate> found(names.size());
  WIN32_FIND_DATAW data{};
  // The basic information level skips the 8.3 names, which nothing here uses.
  const TScopedFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                FindExSearchNameMatch, nullptr,
                                                FIND_FIRST_EX_LARGE_FETCH));
  if (!find) {
    const DWORD find_error = GetLastError();
    if (find_error != ERROR_FILE_NOT_FOUND && find_error != ERROR_PATH_NOT_FOUND)
      return TFolderListing::NotListed;
    std::fill(looks.begin(), looks.end(), TFileSizeAndDate{});
    return TFolderListing::Missing;
  }
  do {
    const auto asked = wanted.find(UpperCase(data.cFileName));
    if (asked == wanted.end()) continue;
    found[asked->second] =
        LookOf(data.dwFileAttributes, data.nFileSizeHigh, data.nFileSizeLow, data.ftLastWriteTime);
  } while (FindNextFileW(find.Get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return TFolderListing::NotListed;
  std::copy(found.begin(), found.end(), looks.begin());
  return TFolderListing::Listed;
}

}  // namespace quor
