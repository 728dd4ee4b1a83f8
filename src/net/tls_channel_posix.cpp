// TLS through OpenSSL. OpenSSL never touches the socket: it reads the server's bytes from
// one memory buffer and writes its own into another, and this file moves them to and from
// the TSocket. So every wait is the socket's own (bounded, and cut by Stop()), and the
// buffers stay small: the input gets at most one receive before OpenSSL takes it, the output
// one record (or one handshake flight) before it is sent.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "net/tls_channel.h"
#include "net/wait_limit.h"

namespace quor {
namespace {

// What one receive may bring in: a full record and then some.
constexpr size_t kReceiveChunk = 32 * 1024;
// The most plain bytes one record carries; larger sends go out record by record.
constexpr size_t kRecordPayload = 16 * 1024;
// DNS names are at most 253 characters; literals are shorter.
constexpr size_t kMaxHostLength = 253;

struct TSslContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct TSslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using TSslContextPtr = std::unique_ptr<SSL_CTX, TSslContextFree>;
using TSslPtr = std::unique_ptr<SSL, TSslFree>;

// The reason OpenSSL gives for its last error, or `otherwise` when it gives none.
std::string OpenSslReason(const char* otherwise) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : otherwise;
}

TSslContextPtr MakeClientContext() {
  // OpenSSL frees each thread's error state when the thread ends. Its own clean-up at exit
  // would run before the worker threads end (it registers later than their pool), after
  // which their states could no longer be freed: it is left to the end of the process.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr);
  TSslContextPtr context(SSL_CTX_new(TLS_client_method()));
  if (!context) throw TTlsError("TLS handshake failed: " + OpenSslReason("cannot set up OpenSSL"));
  SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  // The system's trust store, or what SSL_CERT_FILE / SSL_CERT_DIR name instead.
  if (SSL_CTX_set_default_verify_paths(context.get()) != 1)
    throw TTlsError("TLS handshake failed: cannot read the trust store: " +
                    OpenSslReason("unknown reason"));
  // A server that asks to renegotiate is refused: nothing the updater fetches needs it.
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
  return context;
}

// One context for the process, made on first use (thread-safe); a failed attempt is tried
// again by the next handshake.
SSL_CTX* ClientContext() {
  static const TSslContextPtr context = MakeClientContext();
  return context.get();
}

[[noreturn]] void FailVerification(long result) {
  switch (result) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      throw TTlsError("certificate has expired", TTlsFault::Expired);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      throw TTlsError("certificate is for another name", TTlsFault::OtherName);
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      throw TTlsError("certificate is not trusted", TTlsFault::Untrusted);
    default:
      throw TTlsError(std::string("TLS handshake failed: ") +
                      X509_verify_cert_error_string(result));
  }
}

class TOpenSslChannel final : public TNetChannel {
 public:
  explicit TOpenSslChannel(TSocket socket) : socket_(std::move(socket)) {}
  TOpenSslChannel(const TOpenSslChannel&) = delete;
  TOpenSslChannel& operator=(const TOpenSslChannel&) = delete;
  ~TOpenSslChannel() override { SendCloseNotify(); }

  void Handshake(const std::string& host, int timeout_ms, bool offer_http2);

  void SendAll(const void* data, size_t size, int timeout_ms) override;
  size_t Receive(void* buffer, size_t size, int timeout_ms) override;
  void Stop() override { socket_.Stop(); }
  TSocket& Socket() override { return socket_; }
  bool Readable(int timeout_ms) override;
  bool SpeaksHttp2() const override { return http2_; }

 private:
  // Runs `call` (SSL_do_handshake, SSL_read or SSL_write) until it gets somewhere: sends
  // what OpenSSL wrote and receives what it asks for. Returns the call's positive result,
  // or 0 when the server has ended the stream. Throws on anything else.
  template <class Call>
  int Run(Call call, const TWaitLimit& limit, const char* what);
  // Sends what OpenSSL has written.
  void Flush(const TWaitLimit& limit, const char* what);
  // Hands OpenSSL the server's next bytes; false when the server has closed the connection.
  bool Fill(const TWaitLimit& limit, const char* what);
  [[noreturn]] void Fail(const char* what);
  void CheckUsable(const char* what) const;
  void SendCloseNotify() noexcept;

  TSocket socket_;
  TSslPtr ssl_;
  BIO* from_server_ = nullptr;  // both owned by ssl_
  BIO* to_server_ = nullptr;
  std::vector<char> received_;
  bool established_ = false;
  bool http2_ = false;
  // After a failure the TLS state is unknown: every later operation fails too.
  bool broken_ = false;
};

void TOpenSslChannel::Handshake(const std::string& host, int timeout_ms, bool offer_http2) {
  if (host.empty() || host.size() > kMaxHostLength || host.find('\0') != std::string::npos)
    throw TTlsError("TLS handshake failed: not a host name: " + host.substr(0, kMaxHostLength));
  ssl_.reset(SSL_new(ClientContext()));
  BIO* from_server = BIO_new(BIO_s_mem());
  BIO* to_server = BIO_new(BIO_s_mem());
  if (!ssl_ || !from_server || !to_server) {
    BIO_free(from_server);
    BIO_free(to_server);
    throw TTlsError("TLS handshake failed: " + OpenSslReason("out of memory"));
  }
  SSL_set_bio(ssl_.get(), from_server, to_server);
  from_server_ = from_server;
  to_server_ = to_server;

  // An address literal is checked against the certificate's addresses and not sent as the
  // server name (SNI carries names only); a name is both sent and checked.
  if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) != 1) {
    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // SSL_set_tlsext_host_name, without the macro's C cast.
    if (SSL_ctrl(ssl_.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str())) != 1 ||
        SSL_set1_host(ssl_.get(), host.c_str()) != 1)
      throw TTlsError("TLS handshake failed: not a host name: " + host);
  }
  // Length-prefixed names, the preferred first.
  static constexpr unsigned char kProtocols[] = {2,   'h', '2', 8,   'h', 't',
                                                 't', 'p', '/', '1', '.', '1'};
  if (offer_http2 && SSL_set_alpn_protos(ssl_.get(), kProtocols, sizeof kProtocols) != 0)
    throw TTlsError("TLS handshake failed: " + OpenSslReason("out of memory"));
  SSL_set_connect_state(ssl_.get());
  received_.resize(kReceiveChunk);

  const TWaitLimit limit = TWaitLimit::AllWaits(timeout_ms);
  if (Run([this] { return SSL_do_handshake(ssl_.get()); }, limit, "TLS handshake") <= 0)
    throw TTlsError("TLS handshake failed: the server closed the connection");
  // SSL_VERIFY_PEER already ends a handshake whose certificate fails; this guards against a
  // suite without a certificate ever being let in.
  if (!SSL_get0_peer_certificate(ssl_.get())) {
    broken_ = true;
    throw TTlsError("TLS handshake failed: the server sent no certificate");
  }
  if (const long verified = SSL_get_verify_result(ssl_.get()); verified != X509_V_OK) {
    broken_ = true;
    FailVerification(verified);
  }
  established_ = true;
  const unsigned char* chosen = nullptr;
  unsigned int chosen_size = 0;
  SSL_get0_alpn_selected(ssl_.get(), &chosen, &chosen_size);
  http2_ = offer_http2 && chosen_size == 2 && chosen[0] == 'h' && chosen[1] == '2';
}

bool TOpenSslChannel::Readable(int timeout_ms) {
  CheckUsable("receive");
  if (SSL_pending(ssl_.get()) > 0 || BIO_ctrl_pending(from_server_) > 0) return true;
  return socket_.WaitReadable(timeout_ms);
}

template <class Call>
int TOpenSslChannel::Run(Call call, const TWaitLimit& limit, const char* what) {
  try {
    for (;;) {
      ERR_clear_error();
      const int result = call();
      const int error = result > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
      switch (error) {
        case SSL_ERROR_NONE:
          Flush(limit, what);
          return result;
        case SSL_ERROR_ZERO_RETURN:  // the server's close_notify
          return 0;
        case SSL_ERROR_WANT_WRITE:
          Flush(limit, what);
          break;
        case SSL_ERROR_WANT_READ:
          Flush(limit, what);
          if (!Fill(limit, what)) return 0;
          break;
        default:
          Fail(what);
      }
    }
  } catch (...) {
    broken_ = true;
    throw;
  }
}

void TOpenSslChannel::Flush(const TWaitLimit& limit, const char* what) {
  char* data = nullptr;
  const long pending = BIO_get_mem_data(to_server_, &data);
  if (pending <= 0) return;
  socket_.SendAll(data, static_cast<size_t>(pending), limit.NextMs(what));
  (void)BIO_reset(to_server_);
}

bool TOpenSslChannel::Fill(const TWaitLimit& limit, const char* what) {
  const size_t got = socket_.Receive(received_.data(), received_.size(), limit.NextMs(what));
  if (got == 0) {
    // A connection that ends between records ends the stream, as a plain one would; the
    // HTTP layer knows how long the answer should have been. One that ends inside a record
    // was cut off.
    if (BIO_ctrl_pending(from_server_) > 0)
      throw TSocketError(std::string(what) + ": the connection ended inside a TLS record",
                         TNetFault::Cut);
    return false;
  }
  if (BIO_write(from_server_, received_.data(), static_cast<int>(got)) != static_cast<int>(got))
    throw TSocketError(std::string(what) + ": out of memory");
  return true;
}

void TOpenSslChannel::Fail(const char* what) {
  if (!established_) {
    if (const long verified = SSL_get_verify_result(ssl_.get()); verified != X509_V_OK)
      FailVerification(verified);
    throw TTlsError("TLS handshake failed: " + OpenSslReason("unexpected answer"));
  }
  throw TSocketError(std::string(what) + ": TLS: " + OpenSslReason("unexpected answer"));
}

void TOpenSslChannel::CheckUsable(const char* what) const {
  if (broken_) throw TSocketError(std::string(what) + ": the TLS connection failed earlier");
}

void TOpenSslChannel::SendAll(const void* data, size_t size, int timeout_ms) {
  CheckUsable("send");
  const auto* bytes = static_cast<const char*>(data);
  const TWaitLimit limit = TWaitLimit::EachWait(timeout_ms);
  while (size > 0) {
    const int piece = static_cast<int>(std::min(size, kRecordPayload));
    const int sent = Run([&] { return SSL_write(ssl_.get(), bytes, piece); }, limit, "send");
    if (sent <= 0) {
      broken_ = true;
      throw TSocketError("send: the server closed the connection", TNetFault::Cut);
    }
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
}

size_t TOpenSslChannel::Receive(void* buffer, size_t size, int timeout_ms) {
  CheckUsable("receive");
  if (size == 0) return 0;
  const int wanted = static_cast<int>(std::min<size_t>(size, INT_MAX));
  const int got = Run([&] { return SSL_read(ssl_.get(), buffer, wanted); },
                      TWaitLimit::EachWait(timeout_ms), "receive");
  return static_cast<size_t>(got);
}

// A close_notify only when it costs nothing: one small record into a send buffer that has
// room for it; no wait of any length.
void TOpenSslChannel::SendCloseNotify() noexcept {
  if (!established_ || broken_) return;
  try {
    ERR_clear_error();
    if (SSL_shutdown(ssl_.get()) < 0) return;
    char* data = nullptr;
    const long pending = BIO_get_mem_data(to_server_, &data);
    if (pending > 0) socket_.SendAll(data, static_cast<size_t>(pending), 0);
  } catch (...) {
    // The connection is going away either way.
  }
}

}  // namespace

std::unique_ptr<TNetChannel> StartTls(TSocket socket, const std::string& host, int timeout_ms,
                                      bool offer_http2) {
  auto channel = std::make_unique<TOpenSslChannel>(std::move(socket));
  channel->Handshake(host, timeout_ms, offer_http2);
  return channel;
}

}  // namespace quor
