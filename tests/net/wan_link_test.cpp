#include "support/wan_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/net_socket.h"
#include "support/wait.h"

namespace quor::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTimeoutMs = 30000;

// A raw TCP server on 127.0.0.1 that runs `serve` on each connection, on its own thread.
class TRawServer {
 public:
  explicit TRawServer(std::function<void(TSocket&)> serve) : serve_(std::move(serve)) {
    listener_.Listen();
    acceptor_ = std::jthread([this] {
      while (!stopping_) {
        auto connection = std::make_shared<TSocket>(listener_.Accept(kTimeoutMs));
        if (!connection->IsValid()) continue;
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] {
          try {
            serve_(*connection);
          } catch (const TSocketError&) {
            // the relay or the test ended the connection
          }
        });
      }
    });
  }
  ~TRawServer() {
    stopping_ = true;
    listener_.Stop();
    acceptor_ = std::jthread();
    std::lock_guard lock(mutex_);
    for (const auto& connection : connections_) connection->Stop();
    threads_.clear();
  }
  TRawServer(const TRawServer&) = delete;
  TRawServer& operator=(const TRawServer&) = delete;

  uint16_t Port() const { return listener_.LocalPort(); }

 private:
  std::function<void(TSocket&)> serve_;
  TSocket listener_;
  std::mutex mutex_;
  std::vector<std::shared_ptr<TSocket>> connections_;
  std::vector<std::jthread> threads_;
  std::atomic<bool> stopping_{false};
  std::jthread acceptor_;
};

// Sends back everything it receives, then ends its side when the client ends its.
void Echo(TSocket& connection) {
  std::vector<char> buffer(64 * 1024);
  while (const size_t got = connection.Receive(buffer.data(), buffer.size(), kTimeoutMs))
    connection.SendAll(buffer.data(), got, kTimeoutMs);
  connection.ShutdownSend();
}

TSocket ConnectTo(const TWanLink& link) {
  TSocket socket;
  socket.Connect("127.0.0.1", link.Port(), kTimeoutMs);
  return socket;
}

// One byte there and back.
void Ping(TSocket& socket) {
  char byte = 'p';
  socket.SendAll(&byte, 1, kTimeoutMs);
  ASSERT_EQ(socket.Receive(&byte, 1, kTimeoutMs), 1u);
  ASSERT_EQ(byte, 'p');
}

// Receives until the peer ends its data; a failure is reported with what came before it.
std::string ReceiveAll(TSocket& socket) {
  std::string received;
  std::vector<char> buffer(64 * 1024);
  try {
    while (const size_t got = socket.Receive(buffer.data(), buffer.size(), kTimeoutMs))
      received.append(buffer.data(), got);
  } catch (const TSocketError& error) {
    ADD_FAILURE() << "after " << received.size() << " bytes: " << error.what();
  }
  return received;
}

std::string RandomBytes(size_t size, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A slow link, so the queue limit of each direction stops its reading again and again.
TEST(WanLink, CarriesLargeTransfersIntactBothWaysAndPassesTheirEnd) {
  TRawServer server(Echo);
  TWanLink link({.TargetPort = server.Port(), .RoundTripMs = 20, .BytesPerSecond = 25'000'000});
  const std::string sent = RandomBytes(6 << 20, 1);
  TSocket client = ConnectTo(link);
  std::string echoed;
  {
    std::jthread reader([&] { echoed = ReceiveAll(client); });
    client.SendAll(sent.data(), sent.size(), kTimeoutMs);
    client.ShutdownSend();  // the server ends its side after the last byte came back
  }
  EXPECT_EQ(echoed.size(), sent.size());
  EXPECT_TRUE(echoed == sent) << "the bytes came back changed or out of order";
}

TEST(WanLink, AddsTheRoundTripToEveryExchangeAndOneMoreToSettingUp) {
  constexpr int kRoundTripMs = 60;
  constexpr double kRoundTrip = kRoundTripMs / 1000.0;
  TRawServer server(Echo);
  TWanLink link({.TargetPort = server.Port(), .RoundTripMs = kRoundTripMs, .BytesPerSecond = 0});

  const Clock::time_point start = Clock::now();
  TSocket client = ConnectTo(link);
  Ping(client);
  EXPECT_GE(SecondsSince(start), 2 * kRoundTrip) << "set-up and the first exchange";
  for (int i = 0; i < 3; ++i) {
    const Clock::time_point ping_start = Clock::now();
    Ping(client);
    EXPECT_GE(SecondsSince(ping_start), kRoundTrip) << "exchange " << i + 2;
  }
}

// Two downloads at once share one limit: together they take at least the time the limit
// allows for their sum, less one burst.
TEST(WanLink, AllConnectionsShareTheRateLimit) {
  constexpr int64_t kRate = 5'000'000;
  constexpr size_t kEach = 3 << 20;
  const std::string payload = RandomBytes(kEach, 2);
  TRawServer server([&](TSocket& connection) {
    connection.SendAll(payload.data(), payload.size(), kTimeoutMs);
    connection.ShutdownSend();
    char ignored;
    while (connection.Receive(&ignored, 1, kTimeoutMs) != 0) {
    }
  });
  TWanLink link({.TargetPort = server.Port(), .RoundTripMs = 2, .BytesPerSecond = kRate});

  const Clock::time_point start = Clock::now();
  std::string first;
  std::string second;
  {
    std::jthread one([&] {
      TSocket client = ConnectTo(link);
      first = ReceiveAll(client);
    });
    std::jthread two([&] {
      TSocket client = ConnectTo(link);
      second = ReceiveAll(client);
    });
  }
  const double elapsed = SecondsSince(start);
  EXPECT_TRUE(first == payload);
  EXPECT_TRUE(second == payload);
  const double least = static_cast<double>(2 * kEach - TWanLink::kBurstBytes) / kRate;
  EXPECT_GE(elapsed, least) << "the link carried more than its limit and one burst";
}

TEST(WanLink, CountsEveryConnectionItAccepts) {
  TRawServer server(Echo);
  TWanLink link({.TargetPort = server.Port(), .RoundTripMs = 4, .BytesPerSecond = 0});
  for (int i = 0; i < 3; ++i) {
    TSocket client = ConnectTo(link);
    Ping(client);
  }
  TSocket fourth = ConnectTo(link);
  TSocket fifth = ConnectTo(link);
  Ping(fourth);
  Ping(fifth);
  EXPECT_EQ(link.ConnectionsAccepted(), 5u);
}

// The client sees the end of its connection at once, not after its own time-out.
bool EndsPromptly(TSocket& client) {
  char byte;
  try {
    return client.Receive(&byte, 1, kTimeoutMs) == 0;
  } catch (const TSocketError& error) {
    return std::string(error.what()).find("timed out") == std::string::npos;
  }
}

TEST(WanLink, StopEndsRelayedConnectionsAndConnectionsBeingSetUp) {
  TRawServer server(Echo);
  {
    TWanLink link({.TargetPort = server.Port(), .RoundTripMs = 4, .BytesPerSecond = 0});
    TSocket client = ConnectTo(link);
    Ping(client);
    link.Stop();
    EXPECT_TRUE(EndsPromptly(client)) << "a connection in use";
  }
  {
    // The set-up wait is longer than the client's time-out: only Stop() can end it in time.
    TWanLink link(
        {.TargetPort = server.Port(), .RoundTripMs = 2 * kTimeoutMs, .BytesPerSecond = 0});
    TSocket client = ConnectTo(link);
    ASSERT_TRUE(WaitFor([&] { return link.ConnectionsAccepted() == 1; }));
    link.Stop();
    EXPECT_TRUE(EndsPromptly(client)) << "a connection being set up";
  }
}

}  // namespace
}  // namespace quor::test
