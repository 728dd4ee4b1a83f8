#pragma once
// Scoped owner of POSIX file descriptors. Included only by *_posix.cpp files.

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

}  // namespace quor
