#pragma once
// TLS over a connected TCP socket, through the system's own TLS: OpenSSL natively,
// SChannel on Windows (loaded at run time from the system folder). The server's
// certificate is verified against the system's trust store and must be for the host the
// address names; there is no way to turn either check off.

#include <memory>
#include <string>

#include "workers/net_channel.h"

namespace quor {

// A handshake or certificate failure. The message names the problem as a player or an
// operator can act on it: "certificate has expired", "certificate is for another name",
// "certificate is not trusted", "TLS handshake failed: ...".
class TTlsError : public TSocketError {
 public:
  using TSocketError::TSocketError;
};

// Performs the client handshake over `socket` (already connected, possibly through a
// proxy's tunnel) for `host` (a name or an address literal, without brackets) and returns
// the channel that encrypts what passes. Every wait is bounded by `timeout_ms`; Stop() on
// the channel, or on the socket before the handshake ends, fails it at once. Throws
// TTlsError for a certificate or handshake fault, TSocketError for the transport.
std::unique_ptr<TNetChannel> StartTls(TSocket socket, const std::string& host, int timeout_ms);

}  // namespace quor
