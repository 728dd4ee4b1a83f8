#pragma once
// A published folder's work folder (.quorpack), held by one quorpack for the length of a
// build or a signing: its lock, taken before anything else there is touched, and the
// folder of that work's unfinished files (.quorpack/tmp), made empty at the start and
// removed at the end however the work ends.

#include <memory>
#include <string>

#include "shell/contained_path.h"
#include "shell/file_stream.h"

namespace quor {

inline constexpr char kPackTempFolderName[] = "tmp";

class TWorkFolder {
 public:
  // Makes `out_root`/.quorpack when it is missing (and `out_root` with it), takes its
  // lock and empties its tmp folder. `out_root` ends with a separator (see FolderRoot).
  // Throws naming a link in the place of .quorpack, of its lock or of its tmp folder
  // (links inside tmp go themselves), and TWorkLockedError naming the lock when another
  // quorpack holds it.
  explicit TWorkFolder(const std::string& out_root);
  // The work folder of `out_root` for work that changes nothing there (a dry run): it is
  // neither made nor emptied, its lock is taken only when a build left one, and the tmp
  // folder is made below `scratch_root` instead. Throws as above.
  TWorkFolder(const std::string& out_root, const std::string& scratch_root);
  ~TWorkFolder();
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;

  const TContainedPath& Path() const { return path_; }
  // A file of the work folder, and one of its tmp folder.
  TContainedPath File(const std::string& name) const;
  TContainedPath TempFile(const std::string& name) const;
  // Pushes what was written to the work folder's files to the disk, all at once, where
  // TFileStream::CanFlushFileSystem() (the lock is a file of the same file system: the
  // tmp folder, made anew inside it by every work, is never a mount point).
  void FlushWrittenFiles() const;

 private:
  // Makes the tmp folder empty.
  void ClearTemp();

  TContainedPath path_;
  std::unique_ptr<TFileStream> lock_;
  TContainedPath temp_;
};

}  // namespace quor
