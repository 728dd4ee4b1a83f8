#pragma once
// Guarding paths below a trusted folder on Windows. Included only by *_win.cpp files.

#include <windows.h>

#include <string>

#include "shell/contained_path.h"
#include "shell/date_time.h"

namespace quor {

// The error a path below a trusted folder gives when a reparse point stands in the way.
inline constexpr DWORD kErrorLinkOnTheWay = ERROR_CANT_RESOLVE_FILENAME;

// Checks each folder between path.Root and the last component: it must be a folder and
// not a reparse point (symbolic link, junction, mount point). With `create`, missing
// folders are made (and checked the same way). ERROR_SUCCESS, kErrorLinkOnTheWay, or the
// system's error for a missing or unusable folder. Below a root a run holds
// (folder_handles.h), the folders are held once checked, and only the one that holds the
// last component is looked at again, through its handle.
DWORD CheckFoldersBelow(const TContainedPath& path, bool create);
// Lets go of the folder Root + Relative and of everything held below it, when a run holds
// it: before the folder is removed (a held folder cannot be).
void LetGoOfFolder(const TContainedPath& folder);

// True when this Windows program runs under Wine.
bool RunningUnderWine();
// Whether the open `file` is the file named `path` (a full path): under Wine a Unix link
// in the last place opens its target, which this tells. Elsewhere always true (a link is
// a reparse point there, and opened as itself).
bool HandleIsAt(HANDLE file, const std::string& path);
// False when `path` names a Unix link that Wine shows as a plain file: deleting or
// renaming that name would act on the target. True when nothing is there.
bool NameIsNoHiddenLink(const std::string& path);

// Sets only the last-write time of an open file to the local time `when` (milliseconds
// dropped).
bool SetLocalWriteTime(HANDLE file, TDateTime when);

}  // namespace quor
