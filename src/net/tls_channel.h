#pragma once
// TLS over a connected TCP socket, through the system's own TLS: OpenSSL natively,
// SChannel on Windows (loaded at run time from the system folder). The server's
// certificate is verified against the system's trust store and must be for the host the
// address names; there is no way to turn either check off.

#include <memory>
#include <string>

#include "net/net_channel.h"

namespace quor {

// Why a connection could not be secured.
enum class TTlsFault {
  Handshake,  // the handshake failed (the message says how)
  Expired,    // the server's certificate has expired (or is not valid yet)
  OtherName,  // the certificate is for another name
  Untrusted,  // the certificate does not lead to a trusted authority
};

// A handshake or certificate failure. The message names the problem as a player or an
// operator can act on it: "certificate has expired", "certificate is for another name",
// "certificate is not trusted", "TLS handshake failed: ...".
class TTlsError : public TSocketError {
 public:
  explicit TTlsError(const std::string& what, TTlsFault reason = TTlsFault::Handshake)
      : TSocketError(what, TNetFault::Insecure), reason_(reason) {}
  TTlsFault Reason() const { return reason_; }

 private:
  TTlsFault reason_;
};

// Performs the client handshake over `socket` (already connected, possibly through a
// proxy's tunnel) for `host` (a name or an address literal, without brackets) and returns
// the channel that encrypts what passes. The handshake as a whole ends within `timeout_ms`
// (a server that sends a byte now and then cannot stretch it); later, every wait of the
// channel is bounded by the time-out it is given. Stop() on the channel, or during the
// handshake through the socket's stopper (TSocket::Stopper(), taken before the socket is
// moved in), fails it at once; a socket stopped before fails the handshake at once. A name
// is sent as the server name (SNI) and must be one of the certificate's names; an address
// must be one of its addresses. Throws TTlsError for a certificate or handshake fault,
// TSocketError for the transport (a time-out, a stop, a connection that breaks).
//
// The channel's Receive gives 0 at the server's close_notify, and also when the connection
// ends between two records without one, as many servers end it; a connection that ends
// inside a record is an error. After any error the channel only fails.
//
// With `offer_http2` the handshake offers HTTP/2 beside HTTP/1.1 (ALPN), and the channel's
// SpeaksHttp2 tells whether the server took it; without, it offers nothing, as before.
std::unique_ptr<TNetChannel> StartTls(TSocket socket, const std::string& host, int timeout_ms,
                                      bool offer_http2 = false);

}  // namespace quor
