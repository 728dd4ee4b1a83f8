#pragma once
// A small HTTPS server on 127.0.0.1 for the native TLS tests, on a thread of its own:
// OpenSSL's server side with the certificate and key it is given, with TLS 1.2 or later, or
// only with TLS 1.1 (for a test that must see it refused). It answers one connection
// at a time, request after request: PUT /upload/NAME keeps the body (up to 64 MiB), GET
// gives it back, DELETE forgets it; "Connection: close" ends the connection after the answer
// with a close_notify. A client that refuses the certificate just ends its connection.

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "shell/handles_posix.h"

namespace quor::test {

class TTlsTestServer {
 public:
  TTlsTestServer(const std::string& certificate_file, const std::string& key_file,
                 bool only_tls11 = false);
  ~TTlsTestServer();
  TTlsTestServer(const TTlsTestServer&) = delete;
  TTlsTestServer& operator=(const TTlsTestServer&) = delete;

  uint16_t Port() const { return port_; }

 private:
  struct TContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };

  void Serve();
  void Answer(int connection);

  std::unique_ptr<SSL_CTX, TContextFree> context_;
  TScopedFd listener_;
  TScopedFd stop_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  // The connection being answered, cut short when the server stops.
  std::mutex connection_mutex_;
  int connection_ = -1;
  std::map<std::string, std::string> stored_;  // only the server's thread touches it
  std::thread thread_;
};

}  // namespace quor::test
