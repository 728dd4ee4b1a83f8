#include "shell/run_lock.h"

#include <cstdint>

#include "shell/text_utils.h"

namespace quor {

std::string RunLockKey(std::string_view name) {
  // FNV-1a, 64 bits: a name, not a secret.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : AsciiLowerCopy(name)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  return "QuorUpdater.Run." + FormatHex8(static_cast<uint32_t>(hash >> 32)) +
         FormatHex8(static_cast<uint32_t>(hash));
}

}  // namespace quor
