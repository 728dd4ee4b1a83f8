#pragma once
// Opening files with emulated Windows sharing on POSIX. Included only by *_posix.cpp.

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <memory>
#include <string>

#include "shell/contained_path.h"
#include "shell/date_time.h"
#include "shell/file_utils.h"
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

// A folder below a trusted root: one a run holds (folder_handles.h), shared with its
// other users, or one opened for a single call.
using TFolderRef = std::shared_ptr<const TScopedFd>;

// What a folder is asked for: a look or a read only, or a change to the disk, before which
// a run's held folders take the news of any of them moved away.
enum class TFolderUse { Look, Change };

// The folder that holds the last component of `path`, reached one folder at a time from
// Root without following links (from the nearest folder a run holds, when it holds any
// on the way); missing folders are made on the way when `create_folders`. `leaf`
// receives the last component. Null on failure, with errno ELOOP when a link stood in
// the way.
TFolderRef OpenParentFolder(const TContainedPath& path, bool create_folders, std::string& leaf,
                            TFolderUse use = TFolderUse::Change);
// The folder Root + Relative itself (the root when Relative is empty), the same way.
TFolderRef OpenFolder(const TContainedPath& folder, TFolderUse use);

// After a call relative to `folder` (got for `path`) failed with ENOENT: true when the
// folder was a held one deleted meanwhile, which is then let go, so that asking again
// walks to whatever stands in its place now. errno is kept.
bool LetGoIfDeleted(const TContainedPath& path, const TFolderRef& folder);

// Lets go of the folder Root + Relative and of everything below it, when a run holds it:
// for a folder that was just removed.
void LetGoOfFolder(const TContainedPath& folder);

// `op(folder_fd, leaf)`, true on success, in the folder that holds the last component of
// `path`; when it fails with ENOENT because that folder was a held one deleted meanwhile,
// once more after walking to it again. For calls that make a name: a folder made again
// in the place of a deleted one can take it.
template <class TOp>
bool AtParentFolder(const TContainedPath& path, bool create_folders, TOp&& op) {
  for (int attempt = 0;; ++attempt) {
    std::string leaf;
    const TFolderRef folder = OpenParentFolder(path, create_folders, leaf);
    if (!folder) return false;
    if (op(folder->Get(), leaf)) return true;
    if (attempt > 0 || errno != ENOENT || !LetGoIfDeleted(path, folder)) return false;
  }
}

// The look GetFileSizeAndDosDate gives for what lstat (or fstatat without following the
// last component) told: a folder is no file, anything but a regular file is NotPlain.
TFileSizeAndDate LookOf(const struct stat& info);

// Sets only the last-write time of an open file to the local time `when`.
bool SetModifiedTime(int fd, TDateTime when);

}  // namespace quor
