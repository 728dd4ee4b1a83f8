#include <windows.h>

#include "shell/contained_path.h"
#include "shell/file_system_steps.h"
#include "shell/file_utils.h"
#include "shell/file_win.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

DWORD Attributes(const std::string& path) {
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

DWORD CheckFoldersBelow(const TContainedPath& path, bool create) {
  const std::vector<std::string_view> components = PathComponents(path.Relative);
  if (create && !path.Root.empty() && !DirectoryExists(path.Root)) CreateFolders(path.Root);
  std::string folder = path.Root;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    folder += components[i];
    DWORD attributes = Attributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES && create) {
      CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr);
      attributes = Attributes(folder);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kErrorLinkOnTheWay;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    folder += '\\';
  }
  return ERROR_SUCCESS;
}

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
  CreateDirectoryW(Utf8ToWide(full).c_str(), nullptr);
  const DWORD attributes = Attributes(full);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool RemoveEmptyFolder(const TContainedPath& folder) {
  FileSystemStep();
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

}  // namespace quor
