/*
 * Takes an exclusive flock on a file named by RunLockKey and keeps its descriptor as long as the
 * object lives; Held reports whether there is one. If open or flock fails, the lock is not held.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "shell/handles_posix.h"
#include "shell/run_lock.h"

namespace quor {
namespace {

// The user's own configuration folder, where nobody else can plant a link.
std::filesystem::path LockFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A relative path is ignored, as the lock's place would then depend on the current folder.
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && home[0] ? home : "/tmp") / ".config";
  }
  return base / "quorupdater" / "locks";
}

}  // namespace

struct TRunLock::TImpl {
  TScopedFd File;
};

TRunLock::TRunLock(std::string_view name) : impl_(std::make_unique<TImpl>()) {
  const std::filesystem::path folder = LockFolder();
  std::error_code error;
  // The error is not checked: without the folder, open fails and the lock is not held.
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path path = folder / RunLockKey(name);
  TScopedFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return;
  int result;
  do {
    result = ::flock(file.Get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  // Stored only once locked, so Held cannot mistake an open file for a lock.
  if (result == 0) impl_->File = std::move(file);
}

TRunLock::~TRunLock() = default;  // closing the file lets the lock go

bool TRunLock::Held() const {
  return impl_->File.IsValid();
}

}  // namespace quor
