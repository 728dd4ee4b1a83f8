/*
 * Carries out file operations below a given folder through open folder descriptors rather than by
 * full path. OpenParentFolder walks from Root to the last folder and hands back its descriptor and
 * the last name; the call that follows acts on that name, so a later change to the folders above
 * cannot redirect it. The changing operations make this walk themselves and do not depend on an
 * earlier RunsThroughLink call. Failures come back as false.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "shell/contained_path.h"
#include "shell/file_posix.h"
#include "shell/file_utils.h"
#include "shell/file_system_steps.h"

namespace quor {
namespace {

bool IsLinkAt(int dir_fd, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool RunsThroughLink(const TContainedPath& path) {
  const std::vector<std::string_view> components = PathComponents(path.Relative);
  const std::string root = path.Root.empty() ? std::string(".") : NativePath(path.Root);
  TScopedFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = 0; folder && i + 1 < components.size(); ++i) {
    const std::string name(components[i]);
    struct stat info {};
    // A missing folder ends the walk with "no link", since nothing can lie below it.
    if (::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISLNK(info.st_mode)) return true;
    if (!S_ISDIR(info.st_mode)) return false;
    // The argument is evaluated before Reset runs, so the old descriptor is still open while
    // openat works relative to it.
    folder.Reset(
        ::openat(folder.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Swapped for a link since the look above.
    if (!folder && errno == ELOOP) return true;
  }
  return false;
}

bool RemoveFile(const TContainedPath& path) {
  FileSystemStep();
  std::string leaf;
  const TScopedFd folder = OpenParentFolder(path, false, leaf);
  // With flags 0 unlinkat refuses a folder and removes a link itself, not its target.
  return folder && ::unlinkat(folder.Get(), leaf.c_str(), 0) == 0;
}

bool RenameFileNoReplace(const TContainedPath& from, const TContainedPath& to) {
  FileSystemStep();
  std::string from_leaf;
  std::string to_leaf;
  const TScopedFd from_folder = OpenParentFolder(from, false, from_leaf);
  const TScopedFd to_folder = OpenParentFolder(to, false, to_leaf);
  if (!from_folder || !to_folder) return false;
  if (::renameat2(from_folder.Get(), from_leaf.c_str(), to_folder.Get(), to_leaf.c_str(),
                  RENAME_NOREPLACE) == 0)
    return true;
  // Only these two errors mean that the flag or the call is unsupported. Others, such as EEXIST
  // for a taken name, are final and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails when the target exists.
  if (::linkat(from_folder.Get(), from_leaf.c_str(), to_folder.Get(), to_leaf.c_str(), 0) != 0)
    return false;
  ::unlinkat(from_folder.Get(), from_leaf.c_str(), 0);
  return true;
}

bool CreateFolders(const TContainedPath& folder) {
  FileSystemStep();
  if (PathComponents(folder.Relative).empty()) {
    std::error_code error;
    std::filesystem::create_directories(ToFsPath(folder.Root), error);
    // create_directories also returns false when the folder was already there, so the outcome is
    // judged by looking.
    return DirectoryExists(folder.Root);
  }
  std::string leaf;
  const TScopedFd parent = OpenParentFolder(folder, true, leaf);
  if (!parent) return false;
  // A folder that already exists, perhaps made by another process a moment ago, counts as success;
  // a link or file under that name does not, because the status is read without following.
  if (::mkdirat(parent.Get(), leaf.c_str(), 0777) == 0) return true;
  struct stat info {};
  return errno == EEXIST &&
         ::fstatat(parent.Get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

bool RemoveEmptyFolder(const TContainedPath& folder) {
  FileSystemStep();
  std::string leaf;
  const TScopedFd parent = OpenParentFolder(folder, false, leaf);
  // unlinkat refuses a link here (ENOTDIR) rather than removing what it points to.
  return parent && !IsLinkAt(parent.Get(), leaf) &&
         ::unlinkat(parent.Get(), leaf.c_str(), AT_REMOVEDIR) == 0;
}

bool FlushFileToDisk(const TContainedPath& path) {
  FileSystemStep();
  std::string leaf;
  const TScopedFd folder = OpenParentFolder(path, false, leaf);
  if (!folder) return false;
  // fsync needs no write access, so a read-only descriptor will do. The last argument admits only
  // a regular file, which keeps the open from hanging on a pipe.
  const TScopedFd file = OpenSharedAt(folder.Get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW,
                                      TPosixShare::None, nullptr, true);
  return file && ::fsync(file.Get()) == 0;
}

void SetHiddenFolder(const TContainedPath&) {
  // POSIX has no hidden attribute; a folder is hidden only by a leading dot in its name.
}

}  // namespace quor
