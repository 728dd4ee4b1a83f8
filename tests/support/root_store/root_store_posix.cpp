/*
 * Fails both Root store calls on POSIX with std::runtime_error, without looking at the certificate
 * they are given.
 */
#include <stdexcept>

#include "root_store.h"

namespace quor::test {

void AddToRootStore(const std::string&) {
  throw std::runtime_error("no Root store here: OpenSSL reads SSL_CERT_FILE");
}

void RemoveFromRootStore(const std::string&) {
  throw std::runtime_error("no Root store here: OpenSSL reads SSL_CERT_FILE");
}

}  // namespace quor::test
