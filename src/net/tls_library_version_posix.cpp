/*
 * Asks the OpenSSL library in use at run time, not the headers compiled against.
 */
#include <openssl/crypto.h>

#include "net/tls_library_version.h"

namespace quor {

std::string TlsLibraryVersion() {
  return OpenSSL_version(OPENSSL_VERSION);
}

}  // namespace quor
