#include <windows.h>

#include "shell/contained_tree.h"
#include "shell/file_system_steps.h"
#include "shell/file_win.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "shell/win_error_win.h"

namespace quor {
namespace {

// FILETIME counts 100 ns steps since 1601; this many of them lie before 1970.
constexpr int64_t kUnixEpochTicks = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(Utf8ToWide(path).c_str());
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Checks the folders on the way; the result is the last error.
bool FoldersAreSafe(const TContainedPath& path) {
  const DWORD error = CheckFoldersBelow(path, false);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

// The attributes of a plain file's own entry (a reparse point or folder is none).
bool IsPlainFile(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

// Lists the names of the folder `full`; the folders on the way were checked by the caller.
bool ReadNames(const std::string& full, size_t max_names, std::vector<std::string>& names) {
  WIN32_FIND_DATAW found{};
  const TScopedFindHandle search(FindFirstFileExW(Utf8ToWide(full + "\\*").c_str(), FindExInfoBasic,
                                                  &found, FindExSearchNameMatch, nullptr, 0));
  if (!search) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (names.size() >= max_names) {
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      return false;
    }
    names.push_back(WideToUtf8(name));
  } while (FindNextFileW(search.Get(), &found));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

// Removes what `path` names, a folder after everything in it. Each removal checks the
// folders on the way again, so a folder swapped for a junction meanwhile is refused.
bool RemoveAt(const TContainedPath& path, int depth) {
  if (!FoldersAreSafe(path)) return IsMissing(GetLastError());
  const std::string full = path.Full();
  const DWORD attributes = Attributes(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError());
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FileSystemStep();
    // The link itself: RemoveDirectory takes a junction away without looking inside.
    const std::wstring wide = Utf8ToWide(full);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) != 0
                                                   : DeleteFileW(wide.c_str()) != 0;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return RemoveFile(path) || IsMissing(GetLastError());
  if (depth >= kMaxTreeDepth) {
    SetLastError(ERROR_CANT_RESOLVE_FILENAME);
    return false;
  }
  std::vector<std::string> names;
  if (!ReadNames(full, static_cast<size_t>(-1), names)) return false;
  for (const std::string& name : names) {
    if (!RemoveAt(path.Sibling(path.Relative + '\\' + name), depth + 1)) return false;
  }
  return RemoveEmptyFolder(path) || IsMissing(GetLastError());
}

}  // namespace

bool IsLinkInTheLastPlace(const TContainedPath& path) {
  const DWORD attributes = Attributes(path.Full());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool ListFolder(const TContainedPath& folder, size_t max_names, std::vector<std::string>& names) {
  names.clear();
  if (!FoldersAreSafe(folder)) return false;
  std::string full = folder.Full();
  while (!full.empty() && (full.back() == '\\' || full.back() == '/')) full.pop_back();
  const DWORD attributes = Attributes(full);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(kErrorLinkOnTheWay);
    return false;
  }
  return ReadNames(full, max_names, names);
}

bool RemoveTree(const TContainedPath& path) {
  if (PathComponents(path.Relative).empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return RemoveAt(path, 0);
}

namespace {

// The ways to the plain file `from` and to the name `to` hold no link; the last error
// says why not.
bool PlainFileAndTargetAreSafe(const TContainedPath& from, const TContainedPath& to) {
  if (!FoldersAreSafe(from) || !FoldersAreSafe(to)) return false;
  if (!IsPlainFile(Attributes(from.Full()))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return true;
}

}  // namespace

bool RenameFileReplacing(const TContainedPath& from, const TContainedPath& to) {
  FileSystemStep();
  if (!PlainFileAndTargetAreSafe(from, to)) return false;
  const DWORD target = Attributes(to.Full());
  if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return false;
  }
  // A symbolic link to a file in the target's place is replaced itself.
  return MoveFileExW(Utf8ToWide(from.Full()).c_str(), Utf8ToWide(to.Full()).c_str(),
                     MOVEFILE_REPLACE_EXISTING) != 0;
}

bool MakeHardLink(const TContainedPath& existing, const TContainedPath& link) {
  FileSystemStep();
  return PlainFileAndTargetAreSafe(existing, link) &&
         CreateHardLinkW(Utf8ToWide(link.Full()).c_str(), Utf8ToWide(existing.Full()).c_str(),
                         nullptr) != 0;
}

std::optional<int64_t> FileModifiedSeconds(const TContainedPath& path) {
  if (!FoldersAreSafe(path)) return std::nullopt;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Utf8ToWide(path.Full()).c_str(), GetFileExInfoStandard, &data) ||
      !IsPlainFile(data.dwFileAttributes))
    return std::nullopt;
  const int64_t ticks =
      static_cast<int64_t>((static_cast<uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime) -
      kUnixEpochTicks;
  // Rounded down, also before 1970.
  return ticks >= 0 ? ticks / kTicksPerSecond : -((-ticks + kTicksPerSecond - 1) / kTicksPerSecond);
}

bool SetFileModifiedSeconds(const TContainedPath& path, int64_t seconds) {
  FileSystemStep();
  if (!FoldersAreSafe(path)) return false;
  const TScopedKernelHandle file(
      CreateFileW(Utf8ToWide(path.Full()).c_str(), FILE_WRITE_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.Get(), &info)) return false;
  if (!IsPlainFile(info.dwFileAttributes)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const uint64_t ticks = static_cast<uint64_t>(seconds * kTicksPerSecond + kUnixEpochTicks);
  FILETIME written{};
  written.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return SetFileTime(file.Get(), nullptr, nullptr, &written) != 0;
}

std::string LastFileFailureText() {
  return SystemErrorText(GetLastError());
}

}  // namespace quor
