#pragma once
// A small HTTPS server on 127.0.0.1 that speaks only HTTP/2 (it takes "h2" by ALPN and
// nothing else), on a thread of its own, for the native tests of the client's HTTP/2
// connections: OpenSSL's server side and nghttp2's server session. It answers GET for the
// files it is given, "Range: bytes=N-" with 206, anything else with 404, and counts the
// connections and requests it took. One connection at a time.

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

class THttp2TestServer {
 public:
  THttp2TestServer(const std::string& certificate_file, const std::string& key_file,
                   std::map<std::string, std::string> files);
  ~THttp2TestServer();
  THttp2TestServer(const THttp2TestServer&) = delete;
  THttp2TestServer& operator=(const THttp2TestServer&) = delete;

  uint16_t Port() const { return port_; }
  size_t Connections() const { return connections_; }
  size_t Requests() const { return requests_; }
  // The Range header of the last request that had one.
  std::string LastRange() const;

  struct TConnection;

 private:
  struct TContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };

  void Serve();
  void Answer(int connection);

  std::unique_ptr<SSL_CTX, TContextFree> context_;
  const std::map<std::string, std::string> files_;
  TScopedFd listener_;
  TScopedFd stop_;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> connections_{0};
  std::atomic<size_t> requests_{0};
  mutable std::mutex mutex_;
  int connection_ = -1;  // the connection being answered, cut short when the server stops
  std::string last_range_;
  std::thread thread_;
};

// With the good certificate that tests/support/make-test-ca made (TTlsTestPeer::Start
// makes it and lets the client trust its authority).
std::unique_ptr<THttp2TestServer> StartHttp2TestServer(std::map<std::string, std::string> files);

}  // namespace quor::test
