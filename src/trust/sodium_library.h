#pragma once
// libsodium must be set up once per process before any of its calls; every user of it
// here goes through this.

namespace quor {

// Sets the library up on the first call (any thread); throws std::runtime_error when it
// cannot be (no source of randomness).
void RequireSodium();

}  // namespace quor
