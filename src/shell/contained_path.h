#pragma once
// Paths below a folder the program trusts: the installation folder, the archive cache, the
// updater's own folder. The folder itself is taken as it is given; below it the program
// follows nothing it did not make. Someone with fewer rights may have planted links in the
// installation folder, and the updater runs elevated, so every operation here refuses a
// path that runs through a symbolic link, junction or other reparse point, and never acts
// on a link in the last place: it is the link that is renamed or deleted, never its target.
//
// On POSIX each folder is opened in turn relative to the one before (openat with
// O_NOFOLLOW | O_DIRECTORY) and the last step acts relative to the folder reached, so a
// link swapped in while the program works is refused too. On Windows each folder below the
// trusted one is checked for a reparse point before the call, and files are opened with
// FILE_FLAG_OPEN_REPARSE_POINT and checked again through their handle.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/file_utils.h"

namespace quor {

struct TContainedPath {
  std::string Root;      // the trusted folder; empty or ending with a separator
  std::string Relative;  // below it: components separated by '\' or '/'

  std::string Full() const { return Root + Relative; }
  // A path whose last component only is guarded: Root is the folder of `path`.
  static TContainedPath OfLeaf(const std::string& path);
  // The same folder, another relative name.
  TContainedPath Sibling(std::string relative) const { return {Root, std::move(relative)}; }
  // Relative + `suffix` ("a.lzma" -> "a.lzma.part").
  TContainedPath WithSuffix(std::string_view suffix) const {
    return {Root, Relative + std::string(suffix)};
  }
};

// The components of a relative name ("a\b/c" -> a, b, c); empty components are dropped.
std::vector<std::string_view> PathComponents(std::string_view relative);

// True when a folder below Root on the way to the path's last component is a link or
// reparse point (a missing one is not; the last component is not looked at: a link there
// is replaced, never followed). A cheap early look; the operations below refuse such
// paths on their own.
bool RunsThroughLink(const TContainedPath& path);

// Deletes a file (not a folder); a link in the last place is deleted itself. True when it
// was deleted.
bool RemoveFile(const TContainedPath& path);
// Renames a file below its root; never replaces an existing `to`. True on success.
bool RenameFileNoReplace(const TContainedPath& from, const TContainedPath& to);
// Creates the folder Root + Relative and any missing folders between, never through a
// link; Root itself is created as given when missing. True when it exists afterwards.
bool CreateFolders(const TContainedPath& folder);
// Removes a folder only if it is empty (and not a link). True when it was removed.
bool RemoveEmptyFolder(const TContainedPath& folder);
// Writes the file's data through to the disk. True on success.
bool FlushFileToDisk(const TContainedPath& path);
// Gives a folder the hidden attribute (and no other) where the platform has one.
void SetHiddenFolder(const TContainedPath& folder);

// The size and date of a file as GetFileSizeAndDosDate gives them (a link, pipe or device
// in the last place is NotPlain), the folders on the way looked at as a run holds them.
// Like that look, it follows a link on the way rather than take the file for missing.
TFileSizeAndDate LookAtFile(const TContainedPath& path);

// How a folder's listing went.
enum class TFolderListing {
  Listed,     // every name asked for has its look
  Missing,    // there is no such folder (or a file stands in its place): nothing below it
  NotListed,  // it could not be listed: a link on the way, no right to list it, a failure
};
// The looks of the files `names` (names without folder) in the folder Root + Relative
// (the root itself when Relative is empty), as LookAtFile would give them, from one
// listing of the folder: natively its entries (getdents) and a stat of each one asked
// for, relative to the folder; on Windows the folder's directory search
// (FindFirstFileExW), which gives every entry's size, date and attributes at once.
// looks[i] is the look of names[i]; a name the folder does not hold is missing. Names
// compare as the file system compares them (on Windows without regard to case). A
// folder reached through a link is not listed; `looks` is left as it was then.
TFolderListing LookInFolder(const TContainedPath& folder, std::span<const std::string_view> names,
                            std::span<TFileSizeAndDate> looks);

}  // namespace quor
