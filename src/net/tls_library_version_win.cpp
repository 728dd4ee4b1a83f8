/*
 * Returns a fixed text without loading or querying SChannel, so it carries no version number.
 */
#include "net/tls_library_version.h"

namespace quor {

std::string TlsLibraryVersion() {
  return "SChannel (the system's)";
}

}  // namespace quor
