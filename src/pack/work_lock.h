#pragma once
// The lock of a published folder's work folder (.quorpack/lock): one quorpack at a time
// builds into a published folder or signs in it.

#include "shell/contained_path.h"
#include "shell/file_stream.h"

namespace quor {

// Takes the lock of `work_folder` (which must exist) and holds it while the stream lives.
// The lock file stays when it goes, empty, and is never written: a link, a second name
// (hard link) or anything but a plain file in its place is refused, not followed. Throws
// std::runtime_error naming the lock file when another quorpack holds it.
TFileStream TakeWorkLock(const TContainedPath& work_folder);

}  // namespace quor
