/*
 * Lowercases ASCII before hashing, so names differing only in case share one key.
 */
#include "shell/run_lock.h"

#include "shell/text_utils.h"

namespace quor {

std::string RunLockKey(std::string_view name) {
  return "QuorUpdater.Run." + TextHash16(AsciiLowerCopy(name));
}

}  // namespace quor
