/*
 * Checks the limits an HTTP client sets on what a server may send and how long it may take.
 * Scripted answers from a local test server cover the cap on interim answers, impossible lengths,
 * a late answer and one in good time. A small server with its own thread sends its answer byte by
 * byte, which keeps a request busy without ever letting it fall idle. Each failing case checks the
 * exact error text, so that a failure for some other reason does not pass.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/net_socket.h"
#include "support/http_test_server.h"

namespace quor {
namespace {

using test::THttpTestServer;
using test::TScriptedResponse;

std::string Repeat(std::string_view part, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += part;
  return out;
}

TEST(HttpClient, InterimAnswersAreCapped) {
  const std::string final_answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
  const std::string interim = "HTTP/1.1 100 Continue\r\n\r\n";
  THttpTestServer server;
  TScriptedResponse allowed;
  // Exactly the permitted number, so the final answer behind them must still be reached.
  allowed.Raw = Repeat(interim, THttpClient::kMaxInterimAnswers) + final_answer;
  server.Route("/allowed", allowed);
  TScriptedResponse flood;
  flood.Raw = Repeat(interim, 5000) + final_answer;
  server.Route("/flood", flood);

  THttpClient http;
  http.TimeoutMs = 20000;
  ASSERT_TRUE(http.Get(server.Url("/allowed"))) << http.LastError();
  EXPECT_EQ(http.StatusCode(), 200);
  EXPECT_EQ(http.Body().View(), "ok");

  EXPECT_FALSE(http.Get(server.Url("/flood")));
  EXPECT_EQ(http.LastError(), "Too many interim answers");
  // The same client has just had a 200, so this also shows that neither that status nor the
  // interim 100 is left behind after a failure.
  EXPECT_EQ(http.StatusCode(), THttpClient::kNoStatus);
}

TEST(HttpClient, LengthsThatLeaveNoRoomForAnOffsetAreMalformed) {
  THttpTestServer server;
  TScriptedResponse response;
  response.Body = "tail";
  // This is 807 below the largest signed 64-bit number, so it fits by itself, but adding the
  // range's start of 1000 would overflow.
  response.ContentLength = 9223372036854775000;
  server.Route("/huge", response);

  THttpClient http;
  http.TimeoutMs = 20000;
  http.RangeStart = 1000;
  EXPECT_FALSE(http.Get(server.Url("/huge")));
  EXPECT_EQ(http.LastError(), "Malformed Content-Length: 9223372036854775000");
}

// Accepts one connection, reads the request and then sends `answer` one byte at a time,
// each after `interval`, until it is all sent, the client goes away or the server ends.
class TTrickleServer {
 public:
  TTrickleServer(std::string answer, std::chrono::milliseconds interval)
      : answer_(std::move(answer)), interval_(interval) {
    // Listening starts before the thread does, so Url() has its port as soon as the constructor
    // returns and an early client simply waits to be accepted.
    listener_.Listen();
    thread_ = std::thread([this] { Serve(); });
  }
  ~TTrickleServer() {
    // The flag is set before the listener stops, so the accept loop ends instead of trying again.
    // The join must finish before the members go, because Serve uses them.
    stopping_ = true;
    listener_.Stop();
    thread_.join();
  }
  TTrickleServer(const TTrickleServer&) = delete;
  TTrickleServer& operator=(const TTrickleServer&) = delete;

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(listener_.LocalPort()) + "/";
  }

 private:
  void Serve() {
    TSocket connection;
    while (!stopping_ && !connection.IsValid()) connection = listener_.Accept(100);
    if (!connection.IsValid()) return;
    try {
      std::string request;
      char buffer[1024];
      // The request is read up to its blank line first; a client that closes earlier gets no
      // answer.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const size_t got = connection.Receive(buffer, sizeof buffer, 20000);
        if (got == 0) return;
        request.append(buffer, got);
      }
      for (const char byte : answer_) {
        // Looked at before every byte, so a test that is done does not wait for the rest of the
        // answer.
        if (stopping_) return;
        std::this_thread::sleep_for(interval_);
        connection.SendAll(&byte, 1, 20000);
      }
      connection.ShutdownSend();
    } catch (const TSocketError&) {
      // The client gave up.
    }
  }

  std::string answer_;
  std::chrono::milliseconds interval_;
  TSocket listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

TEST(HttpClient, DeadlineEndsARequestThatKeepsTrickling) {
  // Every byte comes well within the idle time-out; only the deadline can end these. Sent
  // in full, each takes some six seconds, and then the request would succeed.
  const struct {
    const char* what;
    std::string answer;
  } kCases[] = {
      {"in the head", "HTTP/1.0 200 OK\r\nX-Slow: " + std::string(120, 'a') + "\r\n\r\n"},
      {"in the body", "HTTP/1.0 200 OK\r\nContent-Length: 120\r\n\r\n" + std::string(120, 'b')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    // A gap of 50 ms is far below the idle time-out of 20000 ms, so that time-out cannot be what
    // ends the request.
    TTrickleServer server(c.answer, std::chrono::milliseconds(50));
    THttpClient http;
    http.TimeoutMs = 20000;
    http.DeadlineMs = 500;
    EXPECT_FALSE(http.Get(server.Url()));
    EXPECT_EQ(http.LastError(), "Request not completed within 500 ms");
  }
}

TEST(HttpClient, DeadlineCutsAWaitShorterThanTheIdleTimeOut) {
  // The answer comes after seconds, well within the idle time-out, and would succeed.
  THttpTestServer server;
  TScriptedResponse response;
  response.Body = "late";
  response.DelayBeforeHeaderMs = 3000;
  server.Route("/late", response);

  THttpClient http;
  http.TimeoutMs = 60000;
  // The deadline of 300 ms falls inside the server's silence of 3000 ms, so it has to end a wait
  // during which nothing arrives, where the trickling cases have bytes coming in.
  http.DeadlineMs = 300;
  EXPECT_FALSE(http.Get(server.Url("/late")));
  EXPECT_EQ(http.LastError(), "Request not completed within 300 ms");
}

TEST(HttpClient, RequestWithinItsDeadlineSucceeds) {
  THttpTestServer server;
  TScriptedResponse response;
  response.Body = "quick";
  server.Route("/quick", response);

  THttpClient http;
  http.TimeoutMs = 20000;
  // The counterpart to the cases above: a deadline that is set but not reached must leave the
  // request alone.
  http.DeadlineMs = 20000;
  ASSERT_TRUE(http.Get(server.Url("/quick"))) << http.LastError();
  EXPECT_EQ(http.Body().View(), "quick");
}

}  // namespace
}  // namespace quor
