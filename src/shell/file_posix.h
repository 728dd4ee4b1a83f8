#pragma once
// Opening files with emulated Windows sharing on POSIX. Included only by *_posix.cpp.

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "shell/contained_path.h"
#include "shell/date_time.h"
#include "shell/handles_posix.h"

namespace quor {

enum class TPosixShare {
  None,        // no lock: like a Windows open that shares reading and writing
  DenyWrite,   // shared advisory lock: fails while a cooperating writer holds the file
  WriteAccess  // exclusive advisory lock: fails while anyone denies writes or writes
};

// open(2) with O_CLOEXEC and the lock taken without waiting; an invalid handle (errno
// set, EWOULDBLOCK for a sharing conflict) on failure. Folders are refused (EISDIR).
// `info`, when given, receives the file's status as read at the opening.
TScopedFd OpenShared(const std::string& path, int flags, TPosixShare share,
                     struct stat* info = nullptr);

// The same relative to the folder `dir_fd` (AT_FDCWD: the current folder). With
// `plain_only` anything but a regular file is refused (EINVAL), and the opening cannot
// hang on a pipe or device planted under the name.
TScopedFd OpenSharedAt(int dir_fd, const char* name, int flags, TPosixShare share,
                       struct stat* info = nullptr, bool plain_only = false);

// The folder that holds the last component of `path`, opened one folder at a time from
// Root without following links; missing folders are made on the way when
// `create_folders`. `leaf` receives the last component. Invalid on failure, with errno
// ELOOP when a link stood in the way.
TScopedFd OpenParentFolder(const TContainedPath& path, bool create_folders, std::string& leaf);

// Sets only the last-write time of an open file to the local time `when`.
bool SetModifiedTime(int fd, TDateTime when);

}  // namespace quor
