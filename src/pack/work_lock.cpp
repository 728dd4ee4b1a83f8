#include "pack/work_lock.h"

#include <stdexcept>
#include <string>

#include "pack/output_files.h"
#include "shell/file_error.h"

namespace quor {
namespace {

constexpr char kLockFileName[] = "lock";

TContainedPath LockPath(const TContainedPath& work_folder) {
  return work_folder.Sibling(work_folder.Relative + "\\" + kLockFileName);
}

// The lock file, made exclusively when it is not there yet; either way it is opened for
// this process alone (natively: an exclusive advisory lock).
std::unique_ptr<TFileStream> OpenLock(const TContainedPath& lock) {
  try {
    return std::make_unique<TFileStream>(lock, TFileMode::ReadWriteExclusive);
  } catch (const TUnsafePathError&) {
    throw;
  } catch (const TFileError&) {
    if (NameTaken(lock)) throw;
  }
  return std::make_unique<TFileStream>(lock, TFileMode::CreateExclusive);
}

// What `open` gives, with a link in the way named and any other failure read as the lock
// being held.
template <class TOpen>
auto WithLockErrors(const TContainedPath& lock, TOpen open) {
  try {
    return open();
  } catch (const TUnsafePathError&) {
    RefuseLinkOnTheWay(lock, true);
    throw;
  } catch (const std::exception& lock_error) {
    throw TWorkLockedError(std::string(lock_error.what()) +
                           " (is another quorpack working on this folder?)");
  }
}

}  // namespace

std::unique_ptr<TFileStream> TakeWorkLock(const TContainedPath& work_folder) {
  const TContainedPath lock = LockPath(work_folder);
  return WithLockErrors(lock, [&] { return OpenLock(lock); });
}

std::unique_ptr<TFileStream> TakeWorkLockIfAny(const TContainedPath& work_folder) {
  const TContainedPath lock = LockPath(work_folder);
  RefuseLinkOnTheWay(lock);
  if (!NameTaken(lock)) return nullptr;
  return WithLockErrors(
      lock, [&] { return std::make_unique<TFileStream>(lock, TFileMode::ReadWriteExclusive); });
}

}  // namespace quor
