#pragma once
// File facts with fixed failure values; none of these functions throws.
// Paths are UTF-8. On POSIX a backslash is read as a folder separator.

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/date_time.h"

namespace quor {

// The separator that ends HomeDir and other folder texts on this platform.
inline constexpr char kPathDelim = static_cast<char>(std::filesystem::path::preferred_separator);

// Size of the file (hidden and system files too); -1 when no such file exists or the
// path names a folder.
int64_t GetFileSize64(const std::string& path);

// Last-write time in local time, packed in MS-DOS form; -1 when the file cannot be
// opened for reading while denying writers (someone writes it), or its date lies outside
// the years 1980 to 2107.
int32_t GetFileDosDate(const std::string& path);

// GetFileSize64 and GetFileDosDate of one file in a single look, for checks that look at
// thousands of files. On POSIX the look is a stat, which does not see the advisory lock
// of a cooperating writer: a file held that way still gets its date. The last component
// is not followed: a link there (or a pipe, a device) is NotPlain, with Size -1, so that
// nothing is ever read through it; folders on the way are followed.
struct TFileSizeAndDate {
  int64_t Size = -1;
  int32_t DosDate = -1;
  bool NotPlain = false;
};
TFileSizeAndDate GetFileSizeAndDosDate(const std::string& path);

// Last-write time in local time with whole seconds; -1 on any failure.
TDateTime GetFileModified(const std::string& path);

// Sets only the last-write time to the local time `when` (milliseconds dropped).
// True only when every step succeeded.
bool SetFileModified(const std::string& path, TDateTime when);

// Renames a file; never replaces an existing `to`. True on success.
bool RenameFileNoReplace(const std::string& from, const std::string& to);
// Copies a file over `to`, replacing it; also works while `to` is a running program where
// the platform allows replacing one. True on success.
bool CopyFileReplacing(const std::string& from, const std::string& to);
// Deletes a file (not a folder). True when it was deleted.
bool RemoveFile(const std::string& path);

// Lets the owner run the file (POSIX); nothing to do on Windows. True on success.
bool MakeExecutable(const std::string& path);
// Writes the file's data through to the disk. True on success.
bool FlushFileToDisk(const std::string& path);
// Writes everything written to the file system (volume) that holds `folder` through to
// the disk, at once. False when the platform or the process's rights do not allow it:
// the caller then flushes its files one by one.
bool FlushFileSystemOf(const std::string& folder);
// Gives a folder the hidden attribute (and no other) where the platform has one.
void SetHiddenFolder(const std::string& path);
// Creates the folder and any missing parents. True when it exists afterwards.
bool CreateFolders(const std::string& path);
// Removes a folder only if it is empty. True when it was removed.
bool RemoveEmptyFolder(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

// The path with the platform's separators (backslashes become slashes on POSIX).
std::string NativePath(const std::string& path);

// UTF-8 text <-> std::filesystem::path (with NativePath's separator rule).
std::filesystem::path ToFsPath(const std::string& path);
std::string FromFsPath(const std::filesystem::path& path);

// The text before the last folder separator ('\' or the platform's own), without it;
// empty when there is none.
std::string ExtractFileDir(const std::string& path);

}  // namespace quor
