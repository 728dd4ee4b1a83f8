#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "shell/file_utils.h"
#include "shell/handles_posix.h"
#include "workers/folder_listing.h"

namespace quor {
namespace {

TDateTime LocalTime(const timespec& when) {
  tm local{};
  if (!localtime_r(&when.tv_sec, &local)) return 0;
  TDateTime result = 0;
  TryEncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, static_cast<int>(when.tv_nsec / 1000000)},
                    result);
  return result;
}

bool IsDotOrDotDot(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

void Describe(const char* name, const struct stat& info, TFolderEntry& entry) {
  entry.Name = name;
  if (S_ISDIR(info.st_mode)) entry.Attr |= kFileAttrDirectory;
  if (S_ISREG(info.st_mode)) entry.Attr |= kFileAttrArchive;
  if (name[0] == '.') entry.Attr |= kFileAttrHidden;
  if ((info.st_mode & S_IWUSR) == 0) entry.Attr |= kFileAttrReadOnly;
  // A folder's st_size is a file-system detail (a block size on ext4); Windows reports
  // folders with size 0, and so do we.
  entry.Size = S_ISDIR(info.st_mode) ? 0 : static_cast<int64_t>(info.st_size);
  entry.CreationTime = LocalTime(info.st_ctim);
  entry.LastAccessTime = LocalTime(info.st_atim);
  entry.LastWriteTime = LocalTime(info.st_mtim);
}

}  // namespace

bool ListFolder(const std::string& folder, const TFolderEntryCallback& on_entry) {
  const TScopedDir dir(::opendir(NativePath(folder).c_str()));
  if (!dir) return false;
  const int dir_fd = ::dirfd(dir.Get());
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir.Get());
    if (!item) return errno == 0;
    if (IsDotOrDotDot(item->d_name)) continue;

    struct stat info {};
    if (::fstatat(dir_fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
      // Deleted between readdir and here: it is simply no longer part of the folder.
      if (errno == ENOENT) continue;
      return false;
    }
    TFolderEntry entry;
    if (S_ISLNK(info.st_mode)) {
      // Marked so the search never walks through it (a link to an ancestor would loop);
      // otherwise it stands for its target, so a linked file is found like a file.
      entry.Attr = kFileAttrReparsePoint;
      entry.IsLink = true;
      struct stat target {};
      if (::fstatat(dir_fd, item->d_name, &target, 0) == 0) info = target;
    }
    Describe(item->d_name, info, entry);
    on_entry(entry);
  }
}

}  // namespace quor
