#pragma once
// libsodium must be set up once per process before any of its calls; every user of it
// here goes through this.

#include <cstddef>

namespace quor {

// Sets the library up on the first call (any thread); throws std::runtime_error when it
// cannot be (no source of randomness).
void RequireSodium();

// Overwrites `size` bytes at `data` with zeros in a way the compiler cannot leave out
// (secrets in memory that is about to be freed).
void WipeMemory(void* data, size_t size);

}  // namespace quor
