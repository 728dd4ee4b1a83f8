#pragma once
// Guarding paths below a trusted folder on Windows. Included only by *_win.cpp files.

#include <windows.h>

#include "shell/contained_path.h"
#include "shell/date_time.h"

namespace quor {

// The error a path below a trusted folder gives when a reparse point stands in the way.
inline constexpr DWORD kErrorLinkOnTheWay = ERROR_CANT_RESOLVE_FILENAME;

// Checks each folder between path.Root and the last component: it must be a folder and
// not a reparse point (symbolic link, junction, mount point). With `create`, missing
// folders are made (and checked the same way). ERROR_SUCCESS, kErrorLinkOnTheWay, or the
// system's error for a missing or unusable folder.
DWORD CheckFoldersBelow(const TContainedPath& path, bool create);

// Sets only the last-write time of an open file to the local time `when` (milliseconds
// dropped).
bool SetLocalWriteTime(HANDLE file, TDateTime when);

}  // namespace quor
