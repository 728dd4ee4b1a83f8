#include "shell/file_posix.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "shell/file_utils.h"

namespace quor {
namespace {

// One folder below `dir_fd`, never through a link (errno ELOOP for one); made first when
// missing and `create`.
TScopedFd OpenChildFolder(int dir_fd, const std::string& name, bool create) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  TScopedFd child(::openat(dir_fd, name.c_str(), kFlags));
  if (!child && errno == ENOENT && create) {
    if (::mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return {};
    child.Reset(::openat(dir_fd, name.c_str(), kFlags));
  }
  if (!child && errno == ENOTDIR) {
    // O_DIRECTORY answers a link with ENOTDIR: tell it apart from a plain file.
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      errno = ELOOP;
    else
      errno = ENOTDIR;
  }
  return child;
}

}  // namespace

TScopedFd OpenShared(const std::string& path, int flags, TPosixShare share, struct stat* info) {
  return OpenSharedAt(AT_FDCWD, NativePath(path).c_str(), flags, share, info);
}

TScopedFd OpenSharedAt(int dir_fd, const char* name, int flags, TPosixShare share,
                       struct stat* info, bool plain_only) {
  if (plain_only) flags |= O_NONBLOCK | O_NOCTTY;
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
  if (plain_only) {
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

TScopedFd OpenParentFolder(const TContainedPath& path, bool create_folders, std::string& leaf) {
  const std::vector<std::string_view> components = PathComponents(path.Relative);
  if (components.empty()) {
    errno = ENOENT;
    return {};
  }
  const std::string root = path.Root.empty() ? std::string(".") : NativePath(path.Root);
  TScopedFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder && errno == ENOENT && create_folders) {
    // The trusted folder itself is made as it is given.
    std::error_code error;
    std::filesystem::create_directories(ToFsPath(path.Root), error);
    folder.Reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  for (size_t i = 0; folder && i + 1 < components.size(); ++i)
    folder = OpenChildFolder(folder.Get(), std::string(components[i]), create_folders);
  leaf = std::string(components.back());
  return folder;
}

}  // namespace quor
