#pragma once
// The TLS servers the TLS tests talk to, one for each server certificate that
// tests/support/make-test-ca makes and one that speaks only TLS 1.1, and the client side's
// trust in the test authority.
//
// Natively they are OpenSSL servers on threads of the test process, and the authority is
// trusted through SSL_CERT_FILE, the variable OpenSSL reads the trust store's place from.
// The Windows build (under Wine) talks to the TLS servers of the end-to-end nginx
// (scripts/nginx-fixture with QUOR_NGINX_TLS=1, its folder in QUOR_NGINX_DIR) and adds the
// authority to the current user's Root store for as long as the peer lives.
//
// All of them speak enough HTTP/1.1 for a round trip: PUT /upload/NAME keeps the body,
// GET /upload/NAME gives it back, DELETE /upload/NAME forgets it.

#include <cstdint>
#include <memory>
#include <string>

namespace quor::test {

// Each by its certificate, or by what else is wrong with it.
enum class TTlsServer {
  Good,       // for 127.0.0.1 and localhost, from the trusted authority
  OtherName,  // for other.invalid
  Expired,    // for 127.0.0.1 and localhost, expired
  Untrusted,  // for 127.0.0.1 and localhost, from an authority nobody trusts
  OnlyTls11,  // the good certificate, but TLS 1.1 and nothing newer
};

class TTlsTestPeer {
  struct TImpl;

 public:
  // Starts the servers and trusts the authority; natively before the process's first TLS
  // handshake, which reads the trust store once. Null when this run has no servers (the
  // Windows build outside ctest), with the reason in `why_not`; throws when setting up
  // fails.
  static std::unique_ptr<TTlsTestPeer> Start(std::string& why_not);
  ~TTlsTestPeer();
  TTlsTestPeer(const TTlsTestPeer&) = delete;
  TTlsTestPeer& operator=(const TTlsTestPeer&) = delete;

  // The port of `server` on 127.0.0.1.
  uint16_t Port(TTlsServer server) const;

  // For Start(): nothing else can make a TImpl.
  explicit TTlsTestPeer(std::unique_ptr<TImpl> impl);

 private:
  std::unique_ptr<TImpl> impl_;
};

}  // namespace quor::test
