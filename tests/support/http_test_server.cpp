/*
 * Answers HTTP/1 requests with scripted responses, including delayed, trickled, held, cut-short
 * and endless ones. AcceptLoop gives each connection a thread running Serve, which splits the
 * input into request heads and passes them to Answer; Answer looks up the route, builds the head
 * and body, and says whether the connection goes on. mutex_ guards the routes, the request log and
 * the connection and thread lists. Waits on stop_wake_ end early when the server stops, and the
 * destructor has to break the other blocking calls before it joins.
 */
#include "support/http_test_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "net/http_url.h"
#include "shell/codepage_1251.h"
#include "shell/text_utils.h"

namespace quor::test {
namespace {

// Limit given to each socket call, not to a whole answer, so a slowly trickled answer may take
// longer.
constexpr int kTimeoutMs = 30000;

// "Range: bytes=N-" -> N; -1 when the request has none.
int64_t RequestedRangeStart(const std::string& request) {
  const std::string lower = AsciiLowerCopy(request);
  // The leading line break ties the match to the start of a header line. Lowering ASCII letters
  // keeps the length, so positions found here hold in the original request; the 15 below is the
  // length of this pattern.
  const size_t pos = lower.find("\r\nrange: bytes=");
  if (pos == std::string::npos) return -1;
  int64_t start = 0;
  for (size_t i = pos + 15; i < request.size() && request[i] >= '0' && request[i] <= '9'; ++i)
    start = start * 10 + (request[i] - '0');
  return start;
}

// The value of a request header (name in lower case), blanks trimmed; empty when absent.
std::string RequestHeader(const std::string& request, const std::string& name) {
  const std::string lower = AsciiLowerCopy(request);
  const size_t pos = lower.find("\r\n" + name + ":");
  if (pos == std::string::npos) return {};
  // The 3 covers the line break before the name and the colon after it.
  const size_t start = pos + 3 + name.size();
  const size_t end = request.find("\r\n", start);
  return std::string(StripAsciiWhitespace(request.substr(start, end - start)));
}

// The query is cut off before decoding, so an encoded question mark stays part of the path: "GET
// /a%20b?x=1 HTTP/1.1" gives "/a b". Routes are looked up by this result, so their keys must be
// decoded UTF-8 paths.
std::string RequestPath(const std::string& request) {
  const size_t start = request.find(' ');
  const size_t end = request.find(' ', start + 1);
  std::string target = request.substr(start + 1, end - start - 1);
  // The updater names files in code page 1251, as the operator's server stores them.
  return Cp1251ToUtf8(PercentDecode(target.substr(0, target.find('?'))));
}

}  // namespace

THttpTestServer::THttpTestServer() {
  // Port 0 lets the system pick a free one, which is read back before the thread starts.
  listener_.Listen(0);
  port_ = listener_.LocalPort();
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

THttpTestServer::~THttpTestServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that a thread between testing the flag and going to sleep in a wait
    // cannot miss the wake-up.
    stopping_ = true;
  }
  stop_wake_.notify_all();
  released_.Set();
  listener_.Stop();
  // Joined before the lists are walked, because AcceptLoop is what adds to them.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) connection->Stop();
  }
  // Joined without the mutex, which each Serve needs on its way out to lower serving_.
  for (std::thread& thread : threads_) thread.join();
}

std::string THttpTestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void THttpTestServer::Route(const std::string& path, TScriptedResponse response) {
  std::lock_guard lock(mutex_);
  // Answer copies the response under the mutex, so a new script affects later requests and not an
  // answer under way.
  routes_[path] = std::move(response);
}

void THttpTestServer::RouteOthers(
    std::function<std::optional<TScriptedResponse>(const std::string& path)> maker) {
  std::lock_guard lock(mutex_);
  others_ = std::move(maker);
}

void THttpTestServer::Release() {
  released_.Set();
}

// True after the full time, false as soon as the server is ending. Changes in the answer count
// also notify stop_wake_; the predicate sends those wake-ups back to waiting.
bool THttpTestServer::Pause(int ms) {
  std::unique_lock lock(mutex_);
  return !stop_wake_.wait_for(lock, std::chrono::milliseconds(ms),
                              [&] { return stopping_.load(); });
}

// With an interval, every byte is sent alone and followed by a pause: 200 bytes at 10 ms take at
// least 2 seconds. False means the server is ending; a failed send is left to the exception Serve
// catches.
bool THttpTestServer::Send(TSocket& connection, const char* data, size_t size, int interval_ms) {
  if (interval_ms <= 0) {
    connection.SendAll(data, size, kTimeoutMs);
    return !stopping_;
  }
  for (size_t i = 0; i < size; ++i) {
    connection.SendAll(data + i, 1, kTimeoutMs);
    if (!Pause(interval_ms)) return false;
  }
  return true;
}

std::vector<std::string> THttpTestServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t THttpTestServer::RequestCount() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void THttpTestServer::AcceptLoop() {
  while (!stopping_) {
    auto connection = std::make_shared<TSocket>(listener_.Accept(200));
    if (!connection->IsValid()) continue;
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    ++serving_;  // counted from here, so an answer not yet started is not missed
    threads_.emplace_back([this, connection] { Serve(connection); });
  }
}

// A kept-alive connection waiting for its next request still counts as served, so the client has
// to close it before this can succeed.
bool THttpTestServer::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, std::chrono::seconds(30), [&] { return serving_ == 0; });
}

size_t THttpTestServer::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  // Finished connections stay in the list, so this is the total accepted so far.
  return connections_.size();
}

void THttpTestServer::Serve(std::shared_ptr<TSocket> connection) {
  // Lowers the count on every way out of Serve, exceptions included, so WaitUntilIdle is not left
  // waiting for a finished connection.
  struct TDone {
    THttpTestServer& server;
    ~TDone() {
      {
        std::lock_guard lock(server.mutex_);
        --server.serving_;
      }
      server.idle_.notify_all();
    }
  } done{*this};
  try {
    // Holds bytes read past the current head for the next round. Requests are cut at the blank
    // line and taken to have no body.
    std::string pending;
    char buffer[4096];
    bool pipelined = false;
    for (;;) {
      size_t end = 0;
      while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        const size_t got = connection->Receive(buffer, sizeof buffer, kTimeoutMs);
        if (got == 0) return;
        pending.append(buffer, got);
      }
      const std::string request = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      if (!Answer(*connection, request, pipelined)) return;
      // Tells whether the next head had fully arrived by the time this answer ended. Two requests
      // in one read give false for the first and true for the second.
      pipelined = pending.find("\r\n\r\n") != std::string::npos;
      if (pipelined) ++pipelined_;
    }
  } catch (const TSocketError&) {
    // The client went away or the server is ending.
  }
}

// Returns true if the connection stays open for another request.
bool THttpTestServer::Answer(TSocket& connection, const std::string& request, bool pipelined) {
  struct TCount {
    THttpTestServer& server;
    explicit TCount(THttpTestServer& counted) : server(counted) {
      const size_t now = ++server.answering_;
      size_t max = server.max_answering_;
      // A failed exchange reloads max, so the loop ends once this count is stored or another
      // thread has stored one at least as high.
      while (now > max && !server.max_answering_.compare_exchange_weak(max, now)) {
      }
      Changed();
    }
    ~TCount() {
      --server.answering_;
      Changed();
    }
    // Notifies under the mutex so that a waiter in the company check below cannot test the count,
    // miss the change and then sleep.
    void Changed() {
      std::lock_guard lock(server.mutex_);
      server.stop_wake_.notify_all();
    }
  } count(*this);
  TScriptedResponse response;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (const auto route = routes_.find(RequestPath(request)); route != routes_.end()) {
      response = route->second;
      found = true;
    } else if (others_) {
      if (std::optional<TScriptedResponse> made = others_(RequestPath(request))) {
        response = std::move(*made);
        found = true;
      }
    }
  }
  if (!found) {
    response.Status = 404;
    response.Body = "not found";
  }
  // Copied into a temporary first, because the source is reached through response itself and
  // assigning over it could destroy it midway.
  if (pipelined && response.WhenPipelined) response = TScriptedResponse(*response.WhenPipelined);
  if (keep_alive_all_) response.KeepAlive = true;
  // Compares with the highest number of simultaneous answers so far, not the current one, so once
  // it is reached later requests pass straight through. After 30 seconds the answer goes out
  // regardless.
  if (response.WaitForCompany > 0) {
    std::unique_lock lock(mutex_);
    stop_wake_.wait_for(lock, std::chrono::seconds(30),
                        [&] { return stopping_ || max_answering_ >= response.WaitForCompany; });
  }
  if (response.DelayBeforeHeaderMs > 0 && !Pause(response.DelayBeforeHeaderMs)) return false;
  static constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
  // A negative count sends interim answers until a send fails or the server ends.
  for (int i = 0; response.InterimAnswers < 0 || i < response.InterimAnswers; ++i) {
    if (!Send(connection, kContinue, sizeof kContinue - 1, response.TrickleIntervalMs))
      return false;
  }
  // Raw bytes replace head and body alike, and the settings below are not applied to them.
  if (response.Raw) {
    connection.SendAll(response.Raw->data(), response.Raw->size(), kTimeoutMs);
    connection.ShutdownSend();
    ++completed_;
    return false;
  }

  std::string body = response.Body;
  int status = response.Status;
  std::string extra;
  // The date is compared as text, so the client must send back exactly the string it was given.
  if (response.HonourIfModifiedSince && status == 200 && !response.LastModified.empty() &&
      RequestHeader(request, "if-modified-since") == response.LastModified) {
    status = 304;
    body.clear();
  } else if (response.GzipBody &&
             AsciiLowerCopy(RequestHeader(request, "accept-encoding")).find("gzip") !=
                 std::string::npos) {
    body = *response.GzipBody;
    extra += "Content-Encoding: gzip\r\n";
  }
  const int64_t range = RequestedRangeStart(request);
  // For a 10-byte body, a start of 4 gives 206 with 6 bytes and "bytes 4-9/10", while a start of
  // 10 gives 416 and no body. ContentRangeStart changes the start named in the header, not the
  // bytes sent.
  if (range >= 0 && response.HonourRange && status == 200) {
    const int64_t total = static_cast<int64_t>(body.size());
    if (range >= total) {
      status = 416;
      body.clear();
    } else {
      status = 206;
      const int64_t first = response.ContentRangeStart.value_or(range);
      extra = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(total - 1) +
              "/" + std::to_string(total) + "\r\n";
      body = body.substr(static_cast<size_t>(range));
    }
  }
  std::string head =
      (response.Http10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(status) + " Scripted\r\n";
  for (const auto& [name, value] : response.Headers) head += name + ": " + value + "\r\n";
  if (!response.LastModified.empty()) head += "Last-Modified: " + response.LastModified + "\r\n";
  // Chunked coding takes precedence over any length setting. A scripted ContentLength is sent as
  // given, even if it differs from the body.
  if (response.ChunkSize > 0) {
    head += "Transfer-Encoding: chunked\r\n";
  } else if (!response.OmitContentLength) {
    head += "Content-Length: " +
            std::to_string(response.ContentLength.value_or(static_cast<int64_t>(body.size()))) +
            "\r\n";
  }
  // HTTP/1.1 connections persist by default, so only HTTP/1.0 needs keep-alive spelled out.
  if (response.KeepAlive) {
    if (response.Http10) head += "Connection: keep-alive\r\n";
  } else {
    head += "Connection: close\r\n";
  }
  head += extra + "\r\n";
  if (!Send(connection, head.data(), head.size(), response.TrickleIntervalMs)) return false;

  if (response.ChunkSize > 0) {
    // The chunks are made here; the drop and hold points count bytes of the coded body.
    std::string coded;
    // A 10-byte body with ChunkSize 4 becomes chunks of 4, 4 and 2. Each size line is in
    // hexadecimal and carries an extension, and a trailer follows the last chunk, so the client
    // has to cope with both.
    for (size_t offset = 0; offset < body.size(); offset += response.ChunkSize) {
      const size_t size = std::min(response.ChunkSize, body.size() - offset);
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx;note=x\r\n", size);
      coded += size_line;
      coded.append(body, offset, size);
      coded += "\r\n";
    }
    coded += "0\r\nX-Trailer: end\r\n\r\n";
    body = std::move(coded);
  }
  // A negative point, or one at or past the end, means the whole body: of 100 bytes, 40 stays 40
  // while -1 and 250 become 100.
  const auto limit = [&](int64_t bytes) {
    return bytes >= 0 && bytes < static_cast<int64_t>(body.size()) ? static_cast<size_t>(bytes)
                                                                   : body.size();
  };
  const size_t hold = limit(response.HoldAfterBytes);
  const size_t drop = limit(response.DropAfterBytes);
  // The earlier point ends the first part. Hold at 40 and drop at 70 sends 40 bytes, waits, then
  // sends 30; with the two swapped, 40 bytes go out and the hold is never reached.
  const size_t first_part = std::min(hold, drop);
  if (!Send(connection, body.data(), first_part, response.TrickleIntervalMs)) return false;
  if (response.HoldAfterBytes >= 0 && first_part == hold) {
    released_.Wait();
    // The destructor sets released_ as well, so waking does not by itself mean that a test let the
    // answer go on.
    if (stopping_) return false;
  }
  if (drop > first_part)
    connection.SendAll(body.data() + first_part, drop - first_part, kTimeoutMs);
  if (response.EndlessBody && drop == body.size()) {
    // Until the client goes away (the send then fails) or the server ends.
    const std::string filler(65536, 'z');
    while (Send(connection, filler.data(), filler.size(), response.TrickleIntervalMs)) {
    }
    return false;
  }
  if (drop == body.size() && !response.AfterBody.empty())
    connection.SendAll(response.AfterBody.data(), response.AfterBody.size(), kTimeoutMs);
  // Later requests on this connection are read and thrown away, without reaching the request log.
  // The answer is counted as completed first, since the client may keep the connection open for
  // long.
  if (response.IgnoreRestOfConnection && drop == body.size()) {
    ++completed_;
    char buffer[4096];
    while (connection.Receive(buffer, sizeof buffer, kTimeoutMs) > 0) {
    }
    return false;
  }
  // An answer cut short cannot keep its connection, as the client could not tell where the next
  // one starts; it falls through to the close below.
  if (response.KeepAlive && drop == body.size()) {
    ++completed_;
    // Closed without a word: the client learns it only when it sends the next request.
    if (response.CloseWhenIdle) connection.ShutdownSend();
    return !response.CloseWhenIdle;
  }
  // Ends only the sending side, so the client sees the end of the answer while its own bytes can
  // still be read.
  connection.ShutdownSend();
  ++completed_;
  // Let the client read everything before the socket closes.
  char buffer[4096];
  while (connection.Receive(buffer, sizeof buffer, kTimeoutMs) > 0) {
  }
  return false;
}

}  // namespace quor::test
