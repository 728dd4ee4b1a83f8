#pragma once
// Scoped owners of POSIX file descriptors and folder listings. Included only by *_posix.cpp files.

#include <dirent.h>
#include <unistd.h>

#include <cerrno>

#include "shell/scoped_handle.h"

namespace quor {

struct TFdTraits {
  using Handle = int;
  static Handle Invalid() { return -1; }
  static void Close(Handle fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
};
using TScopedFd = TScopedHandle<TFdTraits>;

struct TDirTraits {
  using Handle = DIR*;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle dir) {
    const int saved = errno;
    ::closedir(dir);
    errno = saved;
  }
};
// A folder listing (opendir, fdopendir).
using TScopedDir = TScopedHandle<TDirTraits>;

}  // namespace quor
