#include "trust/sodium_library.h"

#include <stdexcept>

#include <sodium.h>

namespace quor {

void RequireSodium() {
  // sodium_init is safe to call from several threads and again after it succeeded.
  if (sodium_init() < 0) throw std::runtime_error("The cryptography library cannot start");
}

void WipeMemory(void* data, size_t size) {
  sodium_memzero(data, size);
}

}  // namespace quor
