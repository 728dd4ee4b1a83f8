#pragma once
// The test authority in the current user's Root store, where Windows' TLS (SChannel) looks
// for the roots it trusts. Natively there is no such store (OpenSSL reads the file named in
// SSL_CERT_FILE): both functions throw there.

#include <string>

namespace quor::test {

// Adds a PEM certificate; one already there is replaced. Throws when it cannot.
void AddToRootStore(const std::string& pem);
// Takes a PEM certificate out again; nothing when it is not there.
void RemoveFromRootStore(const std::string& pem);

}  // namespace quor::test
