#pragma once
// One update run per installation at a time, across every program that updates it (the
// window program, the console updater, several copies of either): a lock named after the
// installation, held while a run works and let go at its end, or by the system when the
// process ends however it ends. On Windows a named mutex of the session; natively an
// advisory lock on a file below the user's configuration folder.

#include <memory>
#include <string>
#include <string_view>

namespace quor {

class TRunLock {
 public:
  // Tries to take the lock named `name` (compared without regard to ASCII case) without
  // waiting.
  explicit TRunLock(std::string_view name);
  ~TRunLock();
  TRunLock(const TRunLock&) = delete;
  TRunLock& operator=(const TRunLock&) = delete;

  // False when another holder has it (or it could not be made at all).
  bool Held() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

// The lock's name as the system sees it: a fixed prefix and a hash of the name, so any
// text (a folder path, say) gives a valid name of bounded length.
std::string RunLockKey(std::string_view name);

}  // namespace quor
