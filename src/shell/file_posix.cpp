#include "shell/file_posix.h"

#include <sys/file.h>
#include <sys/stat.h>

#include "shell/file_utils.h"

namespace quor {

TScopedFd OpenShared(const std::string& path, int flags, TPosixShare share, struct stat* info) {
  return OpenSharedAt(AT_FDCWD, NativePath(path).c_str(), flags, share, info);
}

TScopedFd OpenSharedAt(int dir_fd, const char* name, int flags, TPosixShare share,
                       struct stat* info, bool plain_only) {
  // A file made anew here can be nothing but a plain file: no pipe or device to hang on.
  const bool made_anew = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  if (plain_only && !made_anew) flags |= O_NONBLOCK | O_NOCTTY;
  TScopedFd fd(::openat(dir_fd, name, flags | O_CLOEXEC, 0666));
  if (!fd) return fd;
  struct stat own_info {};
  if (!info) info = &own_info;
  if (::fstat(fd.Get(), info) != 0) return {};
  if (S_ISDIR(info->st_mode) || (plain_only && !S_ISREG(info->st_mode))) {
    fd.Reset();
    errno = S_ISDIR(info->st_mode) ? EISDIR : EINVAL;
    return fd;
  }
  // Reads of a regular file block as usual once it is known to be one.
  if (plain_only && !made_anew) {
    const int status = ::fcntl(fd.Get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) return {};
  }
  if (share != TPosixShare::None) {
    const int operation = (share == TPosixShare::DenyWrite ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int result;
    do {
      result = ::flock(fd.Get(), operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) fd.Reset();
  }
  return fd;
}

}  // namespace quor
