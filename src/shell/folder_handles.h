#pragma once
// The folders below a trusted root (see contained_path.h) that a run has verified, held
// open while the run lasts: an operation on "a\b\c.dat" then costs one call relative to
// the held "a\b" instead of a walk from the root that checks every folder on the way
// again. A folder is held once it has been reached the way the walk reaches it: from the
// root, one folder at a time, none of them a link, junction or other reparse point.
//
// A held folder stands for the walk only while it is still where the walk found it, so:
//  - POSIX: every held folder (the root too) is watched (inotify) for being moved or
//    renamed over; an operation that changes the disk first takes the news, and lets go
//    of a moved folder and of every folder held below it, so that it walks again from
//    the nearest folder still in place and refuses a link it now finds. A folder deleted
//    while held keeps its descriptor, but nothing can be made in it any more: an
//    operation there that finds no file lets go of it and walks again.
//  - Windows: a held folder is open without FILE_SHARE_DELETE, so while the run holds it
//    nobody can rename, move or delete it, nor any folder above it up to the root (each
//    is held too); a reparse point set later on a held folder (only possible on an empty
//    one) is seen before each operation through the held handle, as the walk saw it.
// Between that check and the operation itself there is the same moment as between a
// walk and its operation: a folder moved away just then is a real folder, reached
// without a link, wherever it now lies; nothing is followed through a link either way.
//
// Folders beyond what the process may hold open are let go, the least used first; an
// operation under one of them walks again from the nearest held folder.

#include <cstddef>
#include <memory>
#include <string>

namespace quor {

class TFolderHandles {
 public:
  // While this object lives, the operations of contained_path.h and TFileStream on paths
  // whose Root is exactly `root` go through the folders it holds. When several objects
  // hold the same root, the last one made serves it until it goes.
  explicit TFolderHandles(std::string root);
  ~TFolderHandles();
  TFolderHandles(const TFolderHandles&) = delete;
  TFolderHandles& operator=(const TFolderHandles&) = delete;

  // How many folders it holds now (the root among them).
  size_t Held() const;

  // The platform's part, for the file layer only.
  struct TImpl;
  // The folders held for `root`; null when no object holds them.
  static std::shared_ptr<TImpl> Of(const std::string& root);

 private:
  // The platform's.
  static std::shared_ptr<TImpl> Make(const std::string& root);
  static size_t HeldBy(TImpl& impl);

  std::shared_ptr<TImpl> impl_;
};

}  // namespace quor
