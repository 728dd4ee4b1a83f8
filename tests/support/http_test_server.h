#pragma once
// An HTTP server on 127.0.0.1 for tests, scripted per path: status, headers, length,
// Last-Modified, Range handling, delays, a connection dropped or held after N body bytes.
// It also plays the hostile server: answers that never end, a trickle of one byte at a
// time, floods of interim answers, and routes made up on the fly (an endless chain of
// addresses). It records every request it receives, byte for byte.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/net_socket.h"
#include "tasks/event.h"

namespace quor::test {

struct TScriptedResponse {
  int Status = 200;
  std::string Body;
  std::vector<std::pair<std::string, std::string>> Headers;  // sent as given, after the status
  std::string LastModified;                                  // a "Last-Modified" header if set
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
  // Before the answer, this many "HTTP/1.1 100 Continue" interim answers; -1: as many as
  // the client takes.
  int InterimAnswers = 0;
  // After the body, filler bytes for as long as the client takes them.
  bool EndlessBody = false;
  // The head and body go out one byte at a time with this pause between (a slow-loris
  // server that never trips an idle time-out).
  int TrickleIntervalMs = 0;
  // The connection stays open for the next request (no "Connection: close"); with
  // CloseWhenIdle the server closes it once the answer is out, without saying so first,
  // as a server does with a connection that stayed idle too long.
  bool KeepAlive = false;
  bool CloseWhenIdle = false;
  // The body goes out in chunks of this many bytes ("Transfer-Encoding: chunked"); 0: not
  // chunked.
  size_t ChunkSize = 0;
  // The answer waits (at most 30 s) until this many answers have been under way at once,
  // so a test sees whether a client really asks for them side by side.
  size_t WaitForCompany = 0;
  // The status line says HTTP/1.0 (and without KeepAlive the server closes after it).
  bool Http10 = false;
  // Sent right after the body, outside its length (a stray empty line, say).
  std::string AfterBody;
  // After this answer the connection is read to its end and nothing more is answered on
  // it, as by a server or middlebox that answers only the first request of a pipelined
  // line.
  bool IgnoreRestOfConnection = false;
  // Answered instead when the request had arrived before the answer ahead of it on its
  // connection was out (the client pipelined it): a middlebox that swaps or cuts
  // pipelined answers.
  std::shared_ptr<const TScriptedResponse> WhenPipelined;
  // As nginx does by default: a request whose If-Modified-Since is exactly LastModified
  // gets 304 (with Last-Modified, without a body).
  bool HonourIfModifiedSince = false;
  // As nginx's gzip_static does: a request that accepts gzip gets these bytes instead of
  // Body, with "Content-Encoding: gzip".
  std::optional<std::string> GzipBody;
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
  // Answers paths without a route of their own; none: 404.
  void RouteOthers(std::function<std::optional<TScriptedResponse>(const std::string& path)> maker);
  // Lets held responses go on; Hold makes the next ones wait again.
  void Release();
  void Hold() { released_.Reset(); }
  std::vector<std::string> Requests() const;
  size_t RequestCount() const;
  // Connections accepted so far.
  size_t ConnectionCount() const;
  // Answers being sent now, and the most there were at once.
  size_t AnswersInProgress() const { return answering_; }
  size_t MaxAnswersAtOnce() const { return max_answering_; }
  // Every answer from now on keeps its connection open (see TScriptedResponse::KeepAlive),
  // as a real server does.
  void KeepAliveAll() { keep_alive_all_ = true; }
  // Answers sent to their end (the client may not have read them all).
  size_t CompletedAnswers() const { return completed_; }
  // Requests that had arrived whole before the answer to the one before them on their
  // connection was out: the client wrote them ahead (pipelining).
  size_t PipelinedRequests() const { return pipelined_; }
  // Waits until no connection is being answered (at most 30 s); false if some still is.
  bool WaitUntilIdle();

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<TSocket> connection);
  // Answers one request; true when the connection stays open for the next one.
  // `pipelined`: it had arrived before the answer ahead of it was out.
  bool Answer(TSocket& connection, const std::string& request, bool pipelined);
  // Sends bytes, one at a time with pauses when `interval_ms` > 0; false once the server
  // is ending.
  bool Send(TSocket& connection, const char* data, size_t size, int interval_ms);
  bool Pause(int ms);

  TSocket listener_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, TScriptedResponse> routes_;
  std::function<std::optional<TScriptedResponse>(const std::string&)> others_;
  std::condition_variable stop_wake_;
  std::vector<std::string> requests_;
  std::vector<std::shared_ptr<TSocket>> connections_;
  std::vector<std::thread> threads_;
  TEvent released_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> completed_{0};
  std::atomic<size_t> pipelined_{0};
  std::atomic<size_t> answering_{0};
  std::atomic<size_t> max_answering_{0};
  std::atomic<bool> keep_alive_all_{false};
  size_t serving_ = 0;  // connections being answered, under mutex_
  std::condition_variable idle_;
  std::thread acceptor_;
};

}  // namespace quor::test
