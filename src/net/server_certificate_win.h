#pragma once
// Judges a TLS server's certificate with crypt32, the same under Windows and Wine: SChannel
// is told to leave it alone, as Wine's would not check it anyway. Included only by
// *_win.cpp files, after workers/schannel_api_win.h.

#include <optional>
#include <string>

#include "net/schannel_api_win.h"

namespace quor {

// The bytes of an IPv4 or IPv6 literal; none for a name.
std::optional<std::string> AddressBytes(const std::string& host);

// Builds the chain of `certificate` (the server's, with the other certificates it sent in
// its store) to a root of the user's trust store and checks it for a server of `host`: a
// name against the certificate's names, an address literal (`address`, its bytes) against
// its addresses. Fetching a missing issuer takes at most `retrieval_timeout_ms`. Throws
// TTlsError: "certificate is not trusted", "certificate has expired", "certificate is for
// another name", or "TLS handshake failed: ..." for anything else.
void VerifyServerCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                             const std::optional<std::string>& address, int retrieval_timeout_ms);

}  // namespace quor
