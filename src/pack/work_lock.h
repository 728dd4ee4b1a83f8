#pragma once
// The lock of a published folder's work folder (.quorpack/lock): one quorpack at a time
// builds into a published folder or signs in it.

#include <memory>
#include <stdexcept>

#include "shell/contained_path.h"
#include "shell/file_stream.h"

namespace quor {

// Another quorpack holds the lock.
class TWorkLockedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the lock of `work_folder` (which must exist) and holds it while the stream lives.
// The lock file stays when it goes, empty, and is never written: a link, a second name
// (hard link) or anything but a plain file in its place is refused, not followed. Throws
// TWorkLockedError naming the lock file when another quorpack holds it.
std::unique_ptr<TFileStream> TakeWorkLock(const TContainedPath& work_folder);

// The same for work that must not leave a lock file behind (a dry run): null, and no
// lock made, when no build left one.
std::unique_ptr<TFileStream> TakeWorkLockIfAny(const TContainedPath& work_folder);

}  // namespace quor
