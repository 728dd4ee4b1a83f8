#include "pack/work_lock.h"

#include <stdexcept>
#include <string>

#include "pack/output_files.h"
#include "shell/file_error.h"

namespace quor {
namespace {

constexpr char kLockFileName[] = "lock";

// The lock file, made exclusively when it is not there yet; either way it is opened for
// this process alone (natively: an exclusive advisory lock).
TFileStream OpenLock(const TContainedPath& lock) {
  try {
    return TFileStream(lock, TFileMode::ReadWriteExclusive);
  } catch (const TUnsafePathError&) {
    throw;
  } catch (const TFileError&) {
    if (NameTaken(lock)) throw;
  }
  return TFileStream(lock, TFileMode::CreateExclusive);
}

}  // namespace

TFileStream TakeWorkLock(const TContainedPath& work_folder) {
  const TContainedPath lock = work_folder.Sibling(work_folder.Relative + "\\" + kLockFileName);
  try {
    return OpenLock(lock);
  } catch (const TUnsafePathError&) {
    RefuseLinkOnTheWay(lock, true);
    throw;
  } catch (const std::exception& lock_error) {
    throw std::runtime_error(std::string(lock_error.what()) +
                             " (is another quorpack working on this folder?)");
  }
}

}  // namespace quor
