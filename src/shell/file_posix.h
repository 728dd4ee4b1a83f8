#pragma once
// Opening files with emulated Windows sharing on POSIX. Included only by *_posix.cpp.

#include <sys/stat.h>

#include <string>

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

}  // namespace quor
