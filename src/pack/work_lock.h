#pragma once
// The lock of a published folder's work folder (.quorpack/lock): one quorpack at a time
// builds into a published folder or signs in it.

#include <filesystem>

#include "shell/file_stream.h"

namespace quor {

// Takes the lock of `work_folder` (which must exist) and holds it while the stream lives.
// Throws std::runtime_error naming the lock file when another quorpack holds it.
TFileStream TakeWorkLock(const std::filesystem::path& work_folder);

}  // namespace quor
