#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "shell/contained_path.h"
#include "shell/file_posix.h"
#include "shell/file_system_steps.h"
#include "shell/file_utils.h"

namespace quor {
namespace {

bool IsLinkAt(int dir_fd, const std::string& name) {
  struct stat info {};
  return ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

bool RunsThroughLink(const TContainedPath& path) {
  std::string leaf;
  // A missing folder on the way is no link; nor is a plain file where a folder should be.
  return !OpenParentFolder(path, false, leaf) && errno == ELOOP;
}

// Where a held folder was deleted meanwhile, nothing of it is left to remove, rename or
// flush: those calls are not asked again (a call that makes a name is, see
// AtParentFolder).
bool RemoveFile(const TContainedPath& path) {
  FileSystemStep();
  std::string leaf;
  const TFolderRef folder = OpenParentFolder(path, false, leaf);
  return folder && ::unlinkat(folder->Get(), leaf.c_str(), 0) == 0;
}

bool RenameFileNoReplace(const TContainedPath& from, const TContainedPath& to) {
  FileSystemStep();
  std::string from_leaf;
  std::string to_leaf;
  const TFolderRef from_folder = OpenParentFolder(from, false, from_leaf);
  const TFolderRef to_folder = OpenParentFolder(to, false, to_leaf);
  if (!from_folder || !to_folder) return false;
  if (::renameat2(from_folder->Get(), from_leaf.c_str(), to_folder->Get(), to_leaf.c_str(),
                  RENAME_NOREPLACE) == 0)
    return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without RENAME_NOREPLACE: a hard link fails when the target exists.
  if (::linkat(from_folder->Get(), from_leaf.c_str(), to_folder->Get(), to_leaf.c_str(), 0) != 0)
    return false;
  ::unlinkat(from_folder->Get(), from_leaf.c_str(), 0);
  return true;
}

bool CreateFolders(const TContainedPath& folder) {
  FileSystemStep();
  if (PathComponents(folder.Relative).empty()) {
    std::error_code error;
    std::filesystem::create_directories(ToFsPath(folder.Root), error);
    return DirectoryExists(folder.Root);
  }
  return AtParentFolder(folder, true, [](int parent, const std::string& leaf) {
    if (::mkdirat(parent, leaf.c_str(), 0777) == 0) return true;
    struct stat info {};
    return errno == EEXIST && ::fstatat(parent, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISDIR(info.st_mode);
  });
}

bool RemoveEmptyFolder(const TContainedPath& folder) {
  FileSystemStep();
  std::string leaf;
  const TFolderRef parent = OpenParentFolder(folder, false, leaf);
  // unlinkat refuses a link here (ENOTDIR) rather than removing what it points to.
  const bool removed = parent && !IsLinkAt(parent->Get(), leaf) &&
                       ::unlinkat(parent->Get(), leaf.c_str(), AT_REMOVEDIR) == 0;
  // A held folder that is gone must not be asked for again.
  if (removed) LetGoOfFolder(folder);
  return removed;
}

bool FlushFileToDisk(const TContainedPath& path) {
  FileSystemStep();
  std::string leaf;
  const TFolderRef folder = OpenParentFolder(path, false, leaf);
  if (!folder) return false;
  const TScopedFd file = OpenSharedAt(folder->Get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW,
                                      TPosixShare::None, nullptr, true);
  return file && ::fsync(file.Get()) == 0;
}

void SetHiddenFolder(const TContainedPath&) {
  // POSIX has no hidden attribute; a folder is hidden only by a leading dot in its name.
}

TFileSizeAndDate LookAtFile(const TContainedPath& path) {
  std::string leaf;
  const TFolderRef folder = OpenParentFolder(path, false, leaf, TFolderUse::Look);
  if (!folder) return errno == ELOOP ? GetFileSizeAndDosDate(path.Full()) : TFileSizeAndDate{};
  struct stat info {};
  if (::fstatat(folder->Get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return LookOf(info);
}

TFolderListing LookInFolder(const TContainedPath& folder, std::span<const std::string_view> names,
                            std::span<TFileSizeAndDate> looks) {
  const TFolderRef held = OpenFolder(folder, TFolderUse::Look);
  if (!held) {
    if (errno != ENOENT && errno != ENOTDIR) return TFolderListing::NotListed;
    std::fill(looks.begin(), looks.end(), TFileSizeAndDate{});
    return TFolderListing::Missing;
  }
  // A description of its own: a listing's place in the folder is not to be shared.
  TScopedFd listed(::openat(held->Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return TFolderListing::NotListed;
  const TScopedDir dir(::fdopendir(listed.Get()));
  if (!dir) return TFolderListing::NotListed;
  static_cast<void>(listed.Take());  // the listing owns it now
  std::unordered_map<std::string_view, size_t> wanted;
  wanted.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) wanted.emplace(names[i], i);
  std::vector<TFileSizeAndDate> found(names.size());
  const int dir_fd = ::dirfd(dir.Get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.Get());
    if (!entry) break;
    const auto asked = wanted.find(entry->d_name);
    if (asked == wanted.end()) continue;
    TFileSizeAndDate& look = found[asked->second];
    switch (entry->d_type) {
      case DT_DIR:
        continue;  // a folder is no file
      case DT_REG:
      case DT_UNKNOWN:
        break;
      default:
        look = {-1, -1, true};
        continue;
    }
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      look = LookOf(info);
    } else if (errno != ENOENT) {  // deleted since it was listed: no longer there
      return TFolderListing::NotListed;
    }
  }
  if (errno != 0) return TFolderListing::NotListed;
  std::copy(found.begin(), found.end(), looks.begin());
  return TFolderListing::Listed;
}

}  // namespace quor
