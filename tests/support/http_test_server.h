#pragma once
// An HTTP server on 127.0.0.1 for tests, scripted per path: status, headers, length,
// Last-Modified, Range handling, delays, a connection dropped or held after N body bytes.
// It records every request it receives, byte for byte.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "workers/event.h"
#include "workers/net_socket.h"

namespace quor::test {

struct TScriptedResponse {
  int Status = 200;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;  // sent as given, after the status
  std::string LastModified;                                   // a "Last-Modified" header if set
  // Content-Length: the length of what is sent, unless overridden or omitted.
  std::optional<int64_t> ContentLength;
  bool OmitContentLength = false;
  // A "Range: bytes=N-" request gets 206 with Content-Range and the tail; when false, the
  // whole body with Status.
  bool HonourRange = true;
  // Overrides the first byte named in Content-Range (a server answering the wrong part).
  std::optional<int64_t> ContentRangeStart;
  int DelayBeforeHeaderMs = 0;
  // After this many body bytes: close the connection (Drop) or wait until Release() or the
  // server ends (Hold). -1: never.
  int64_t DropAfterBytes = -1;
  int64_t HoldAfterBytes = -1;
  // Sent verbatim instead of everything above (for malformed answers).
  std::optional<std::string> Raw;
};

class THttpTestServer {
 public:
  THttpTestServer();
  ~THttpTestServer();
  THttpTestServer(const THttpTestServer&) = delete;
  THttpTestServer& operator=(const THttpTestServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  // Answers requests whose target is `path` (without the query, percent-decoded and read
  // as code page 1251); others get 404.
  void Route(const std::string& path, TScriptedResponse response);
  // Lets held responses go on.
  void Release();
  std::vector<std::string> Requests() const;
  size_t RequestCount() const;

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<TSocket> connection);

  TSocket listener_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, TScriptedResponse> routes_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<TSocket>> connections_;
  std::vector<std::thread> threads_;
  TEvent released_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
};

}  // namespace quor::test
