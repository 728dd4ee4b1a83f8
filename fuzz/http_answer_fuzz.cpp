// The client reading what a server answers, over a loopback connection: the status line and
// headers, a body with a length, to the end of the connection, or in chunks, and what follows
// an answer on a kept connection. Each input is everything a server sends on one connection
// after the first request arrives; two requests that may wait behind each other go to it in
// turn, so the second one reads what the first left (or, when the first did not keep the
// connection, finds the next connection closed at once).
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "fuzz_check.h"
#include "net/http_client.h"
#include "net/http_session.h"
#include "net/net_socket.h"

namespace {

constexpr int kWaitMs = 5000;

quor::TSocket& Listener() {
  static quor::TSocket listener = [] {
    quor::TSocket socket;
    socket.Listen(0);
    return socket;
  }();
  return listener;
}

// The first connection gets the answers once a request has arrived; any later one is closed
// at once. Ends once `stop` is set and a connection wakes it.
void Serve(const std::string& answers, const std::atomic<bool>& stop) {
  for (bool first = true;; first = false) {
    quor::TSocket connection = Listener().Accept(kWaitMs);
    if (stop || !connection.IsValid()) return;
    if (!first) continue;
    try {
      char buffer[4096];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const size_t got = connection.Receive(buffer, sizeof buffer, kWaitMs);
        if (got == 0) break;
        request.append(buffer, got);
      }
      connection.SendAll(answers.data(), answers.size(), kWaitMs);
      connection.ShutdownSend();
      while (connection.Receive(buffer, sizeof buffer, kWaitMs) > 0) {
      }
    } catch (const quor::TSocketError&) {
      // The client went away.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answers(reinterpret_cast<const char*>(data), size);
  const std::string url = "http://127.0.0.1:" + std::to_string(Listener().LocalPort()) + "/a";
  std::atomic<bool> stop{false};
  std::thread server([&] { Serve(answers, stop); });

  quor::THttpSession session;
  int64_t total = 0;
  for (int request = 0; request < 2; ++request) {
    quor::THttpClient client;
    client.Session = &session;
    client.MayWaitBehind = true;
    client.TimeoutMs = kWaitMs;
    int64_t body = 0;
    client.OnStatus = [&](quor::THttpStatusReason reason) {
      if (reason != quor::THttpStatusReason::ReadCount) return;
      body += client.Body().Size();
      client.Body().Clear();
    };
    const bool answered = client.Get(url);
    body += client.Body().Size();
    total += body;
    // Nothing is delivered twice or made up, and an answer with a length never brings more.
    QUOR_FUZZ_CHECK(total <= static_cast<int64_t>(size));
    if (answered && client.AnnouncedSize() > 0) QUOR_FUZZ_CHECK(body <= client.AnnouncedSize());
    if (!answered) QUOR_FUZZ_CHECK(!client.LastError().empty());
  }

  // The server's first connection ends once the client closes it.
  session.CloseIdle();
  stop = true;
  {
    // Wakes the server's wait for a connection.
    quor::TSocket wake;
    try {
      wake.Connect("127.0.0.1", Listener().LocalPort(), kWaitMs);
    } catch (const quor::TSocketError&) {
    }
  }
  server.join();
  return 0;
}
