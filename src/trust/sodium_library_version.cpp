/*
 * Copies the version text that libsodium itself reports at run time.
 */
#include "trust/sodium_library_version.h"

#include <sodium.h>

namespace quor {

std::string SodiumLibraryVersion() {
  return sodium_version_string();
}

}  // namespace quor
