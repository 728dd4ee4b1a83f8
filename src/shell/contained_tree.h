#pragma once
// More of the link-safe layer of contained_path.h, for a program that owns a folder tree
// others may write into and publishes files from it while readers read them (the packer's
// published folder): listing a folder, removing a folder with everything in it, renaming
// over a file, second names, and the last-write time a replacement is dated by. The same
// rules hold: Root is taken as given, nothing below it is followed, a folder on the way
// that is a link (or junction, or other reparse point) is refused, and a link in the last
// place is acted on itself, never through.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/contained_path.h"

namespace quor {

// Folders RemoveTree goes down at most; anything deeper was not made by a program.
inline constexpr int kMaxTreeDepth = 64;

// True when the last component of the path is a symbolic link, junction or other reparse
// point. A look only: the folders on the way are followed, not looked at.
bool IsLinkInTheLastPlace(const TContainedPath& path);

// The names in the folder Root + Relative (Root itself when Relative is empty), never "."
// or "..". False when it is not a folder, it or a folder on the way is a link, it cannot be
// listed, or it holds more than `max_names` entries.
bool ListFolder(const TContainedPath& folder, size_t max_names, std::vector<std::string>& names);

// Removes what the path names: a folder with everything below it (links in it removed
// themselves), or a file or link itself. True when nothing is left there, also when there
// was nothing; false when a folder on the way is a link, a part cannot be removed (a link
// the platform cannot remove as a link included), or the tree is more than kMaxTreeDepth
// folders deep. Relative must not be empty: Root itself is never removed.
bool RemoveTree(const TContainedPath& path);

// Renames the file `from` to `to`, replacing what `to` names when that is a file or a link
// (the link itself), never a folder. True on success.
bool RenameFileReplacing(const TContainedPath& from, const TContainedPath& to);

// Gives the plain file `existing` the second name `link` (a hard link), which must not be
// taken. False where the disk has no hard links, a link stands on either way, or
// `existing` is not a plain file.
bool MakeHardLink(const TContainedPath& existing, const TContainedPath& link);

// The last-write time of the plain file at the path (not a link) in whole seconds since
// 1970, UTC, rounded down; nullopt when there is none.
std::optional<int64_t> FileModifiedSeconds(const TContainedPath& path);

// Sets the last-write time of the plain file at the path (not a link) to `seconds` since
// 1970, UTC. True on success.
bool SetFileModifiedSeconds(const TContainedPath& path, int64_t seconds);

// The system's reason for the last failed operation of this layer on this thread.
std::string LastFileFailureText();

}  // namespace quor
