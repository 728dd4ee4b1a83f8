#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/contained_tree.h"
#include "shell/file_posix.h"
#include "shell/file_system_steps.h"
#include "shell/file_utils.h"

namespace quor {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder `name` below `parent` opened for listing, never through a link (ELOOP or
// ENOTDIR for one).
TScopedDir OpenListing(int parent, const char* name) {
  TScopedFd fd(::openat(parent, name, kFolderFlags));
  if (!fd) return {};
  DIR* dir = ::fdopendir(fd.Get());
  if (dir) static_cast<void>(fd.Take());  // the listing owns it now
  return TScopedDir(dir);
}

// The names of the listing, at most `max_names`; false when reading fails or there are more.
bool ReadNames(DIR* dir, size_t max_names, std::vector<std::string>& names) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) return errno == 0;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (names.size() >= max_names) {
      errno = EMFILE;
      return false;
    }
    names.emplace_back(entry->d_name);
  }
}

// The folder that holds the path's last component, and that component.
struct TParent {
  TFolderRef Folder;
  std::string Leaf;
};
TParent ParentOf(const TContainedPath& path) {
  TParent parent;
  parent.Folder = OpenParentFolder(path, false, parent.Leaf);
  return parent;
}

bool StatLeaf(const TParent& parent, struct stat& info) {
  return ::fstatat(parent.Folder->Get(), parent.Leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes `name` below the open folder `parent`: a folder after everything in it, anything
// else itself. Each folder is gone into by its handle, so a name swapped for a link while
// the removal runs is refused, not followed.
bool RemoveAt(int parent, const std::string& name, int depth) {
  FileSystemStep();
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  // Linux answers a folder with EISDIR, POSIX allows EPERM.
  if (errno != EISDIR && errno != EPERM) return false;
  if (depth >= kMaxTreeDepth) {
    errno = ELOOP;
    return false;
  }
  {
    const TScopedDir dir = OpenListing(parent, name.c_str());
    if (!dir) return errno == ENOENT;
    std::vector<std::string> names;
    // Read whole before anything goes: a listing that changes under it may skip names.
    if (!ReadNames(dir.Get(), static_cast<size_t>(-1), names)) return false;
    for (const std::string& child : names) {
      if (!RemoveAt(::dirfd(dir.Get()), child, depth + 1)) return false;
    }
  }
  FileSystemStep();
  return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

bool IsLinkInTheLastPlace(const TContainedPath& path) {
  struct stat info {};
  return ::lstat(NativePath(path.Full()).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool ListFolder(const TContainedPath& folder, size_t max_names, std::vector<std::string>& names) {
  names.clear();
  TScopedDir dir;
  if (PathComponents(folder.Relative).empty()) {
    const std::string root = folder.Root.empty() ? std::string(".") : NativePath(folder.Root);
    dir = OpenListing(AT_FDCWD, root.c_str());
  } else {
    const TParent parent = ParentOf(folder);
    if (!parent.Folder) return false;
    dir = OpenListing(parent.Folder->Get(), parent.Leaf.c_str());
  }
  return dir && ReadNames(dir.Get(), max_names, names);
}

bool RemoveTree(const TContainedPath& path) {
  if (PathComponents(path.Relative).empty()) {
    errno = EINVAL;
    return false;
  }
  const TParent parent = ParentOf(path);
  // A folder on the way that is missing leaves nothing to remove; one that is a link is
  // refused (ELOOP).
  if (!parent.Folder) return errno == ENOENT;
  return RemoveAt(parent.Folder->Get(), parent.Leaf, 0);
}

namespace {

// The folders of the plain file `from` and of the name `to`, for an operation between
// them; false (errno set) when either way runs through a link or `from` is no plain file.
bool OpenPlainFileAndTarget(const TContainedPath& from, const TContainedPath& to, TParent& source,
                            TParent& target) {
  source = ParentOf(from);
  target = ParentOf(to);
  struct stat info {};
  if (!source.Folder || !target.Folder || !StatLeaf(source, info)) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  return true;
}

}  // namespace

bool RenameFileReplacing(const TContainedPath& from, const TContainedPath& to) {
  FileSystemStep();
  TParent source;
  TParent target;
  // rename(2) replaces a file or link at the target itself and refuses a folder (EISDIR).
  return OpenPlainFileAndTarget(from, to, source, target) &&
         ::renameat(source.Folder->Get(), source.Leaf.c_str(), target.Folder->Get(),
                    target.Leaf.c_str()) == 0;
}

bool MakeHardLink(const TContainedPath& existing, const TContainedPath& link) {
  FileSystemStep();
  TParent source;
  TParent target;
  // Without AT_SYMLINK_FOLLOW a link swapped in meanwhile gets the second name itself,
  // never what it points to.
  return OpenPlainFileAndTarget(existing, link, source, target) &&
         ::linkat(source.Folder->Get(), source.Leaf.c_str(), target.Folder->Get(),
                  target.Leaf.c_str(), 0) == 0;
}

std::optional<int64_t> FileModifiedSeconds(const TContainedPath& path) {
  const TParent parent = ParentOf(path);
  struct stat info {};
  if (!parent.Folder || !StatLeaf(parent, info) || !S_ISREG(info.st_mode)) return std::nullopt;
  // tv_nsec is never negative, so tv_sec is the second rounded down.
  return static_cast<int64_t>(info.st_mtim.tv_sec);
}

bool SetFileModifiedSeconds(const TContainedPath& path, int64_t seconds) {
  FileSystemStep();
  const TParent parent = ParentOf(path);
  struct stat info {};
  if (!parent.Folder || !StatLeaf(parent, info)) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(parent.Folder->Get(), parent.Leaf.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string LastFileFailureText() {
  return std::strerror(errno);
}

}  // namespace quor
