#include "shell/file_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "shell/file_utils.h"

namespace quor {

TScopedFd OpenShared(const std::string& path, int flags, TPosixShare share, struct stat* info) {
  TScopedFd fd(::open(NativePath(path).c_str(), flags | O_CLOEXEC, 0666));
  if (!fd) return fd;
  struct stat own_info {};
  if (!info) info = &own_info;
  if (::fstat(fd.Get(), info) != 0) return {};
  if (S_ISDIR(info->st_mode)) {
    fd.Reset();
    errno = EISDIR;
    return fd;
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
