/*
 * Opens the lock file exclusively and returns the stream as the lock; a failure of any cause is
 * rethrown with the hint added.
 */
#include "pack/work_lock.h"

#include <stdexcept>
#include <string>

#include "shell/file_utils.h"

namespace quor {

TFileStream TakeWorkLock(const std::filesystem::path& work_folder) {
  try {
    return TFileStream(FromFsPath(work_folder / "lock"), TFileMode::CreateExclusive);
  } catch (const std::exception& lock_error) {
    throw std::runtime_error(std::string(lock_error.what()) +
                             " (is another quorpack working on this folder?)");
  }
}

}  // namespace quor
