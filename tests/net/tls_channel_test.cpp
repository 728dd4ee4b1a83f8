// The TLS channel against servers with the test certificates (support/tls_test_peer.h):
// bodies both ways, the refusals a player would be shown, and servers that stall or send
// what no TLS server sends.

#include "net/tls_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "net/net_socket.h"
#include "shell/file_utils.h"
#include "support/test_data.h"
#include "support/tls_test_peer.h"
#include "support/wait.h"

namespace quor {
namespace {

using test::TTlsServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr int kTimeoutMs = 20000;
// Longer than test::WaitFor waits: a stop that does not work shows as a failed wait.
constexpr int kLongerThanTestsWaitMs = 120000;

std::unique_ptr<TNetChannel> Connect(uint16_t port, const std::string& host) {
  TSocket socket;
  socket.Connect("127.0.0.1", port, kTimeoutMs);
  return StartTls(std::move(socket), host, kTimeoutMs);
}

// A name no other run uses on a shared server.
std::string UniqueName() {
  std::random_device random;
  return (kPathDelim == '\\' ? "win-" : "native-") + std::to_string(random()) + "-" +
         std::to_string(random());
}

struct TAnswer {
  int status = 0;
  std::string body;
};

// Just enough HTTP/1.1 over a channel for the round trip: answers with a Content-Length.
class THttpOverChannel {
 public:
  explicit THttpOverChannel(TNetChannel& channel) : channel_(channel) {}

  // Sends the head and then the body in pieces of `piece` bytes, and reads the answer's body
  // in pieces of that size too.
  TAnswer Exchange(const std::string& head, const std::string& body, size_t piece) {
    channel_.SendAll(head.data(), head.size(), kTimeoutMs);
    for (size_t sent = 0; sent < body.size(); sent += piece)
      channel_.SendAll(body.data() + sent, std::min(piece, body.size() - sent), kTimeoutMs);

    const std::string answer_head = ReadHead();
    TAnswer answer;
    answer.status = std::stoi(answer_head.substr(9, 3));
    size_t length = 0;
    std::string lower = answer_head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (const size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::stoul(answer_head.substr(at + 17));
    answer.body = pending_.substr(0, length);
    pending_.erase(0, answer.body.size());
    std::string buffer(piece, '\0');
    while (answer.body.size() < length) {
      const size_t got =
          channel_.Receive(buffer.data(), std::min(piece, length - answer.body.size()), kTimeoutMs);
      if (got == 0) throw std::runtime_error("the server ended the stream inside a body");
      answer.body.append(buffer, 0, got);
    }
    return answer;
  }

  // The server has ended the stream after its last answer.
  bool Ended() {
    char byte = 0;
    return pending_.empty() && channel_.Receive(&byte, 1, kTimeoutMs) == 0;
  }

 private:
  std::string ReadHead() {
    for (;;) {
      if (const size_t end = pending_.find("\r\n\r\n"); end != std::string::npos) {
        std::string head = pending_.substr(0, end + 2);
        pending_.erase(0, end + 4);
        return head;
      }
      if (pending_.size() > 64 * 1024) throw std::runtime_error("an overlong answer head");
      char chunk[4096];
      const size_t got = channel_.Receive(chunk, sizeof chunk, kTimeoutMs);
      if (got == 0) throw std::runtime_error("the server ended the stream before answering");
      pending_.append(chunk, got);
    }
  }

  TNetChannel& channel_;
  std::string pending_;
};

class TlsChannel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    try {
      peer_ = test::TTlsTestPeer::Start(why_not_);
    } catch (const std::exception& error) {
      setup_error_ = error.what();
    }
  }
  static void TearDownTestSuite() { peer_.reset(); }

  void SetUp() override {
    ASSERT_EQ(setup_error_, "");
    if (!peer_) GTEST_SKIP() << why_not_;
  }

  static uint16_t Port(TTlsServer server) { return peer_->Port(server); }

 private:
  static inline std::unique_ptr<test::TTlsTestPeer> peer_;
  static inline std::string why_not_;
  static inline std::string setup_error_;
};

TEST_F(TlsChannel, CarriesLargeBodiesBothWaysToANameAndToAnAddress) {
  const std::string payload = test::RandomBytes(4 << 20, 7);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    const auto channel = Connect(Port(TTlsServer::Good), host);
    THttpOverChannel http(*channel);
    const std::string path = "/upload/" + UniqueName() + ".bin";
    const std::string host_line = std::string("Host: ") + host + "\r\n";

    const TAnswer put =
        http.Exchange("PUT " + path + " HTTP/1.1\r\n" + host_line +
                          "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n",
                      payload, 100003);
    EXPECT_EQ(put.status, 201);
    const TAnswer got =
        http.Exchange("GET " + path + " HTTP/1.1\r\n" + host_line + "\r\n", "", 999);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body.size(), payload.size());
    EXPECT_TRUE(got.body == payload) << "the body came back changed";
    const TAnswer gone = http.Exchange(
        "DELETE " + path + " HTTP/1.1\r\n" + host_line + "Connection: close\r\n\r\n", "", 999);
    EXPECT_EQ(gone.status, 204);
    EXPECT_TRUE(http.Ended());
  }
}

TEST_F(TlsChannel, RefusesCertificatesThatDoNotProveTheServer) {
  struct TCase {
    TTlsServer cert;
    const char* host;
    const char* message;
  };
  static constexpr TCase kCases[] = {
      {TTlsServer::OtherName, "localhost", "certificate is for another name"},
      {TTlsServer::OtherName, "127.0.0.1", "certificate is for another name"},
      {TTlsServer::Good, "127.0.0.2", "certificate is for another name"},
      {TTlsServer::Good, "other.invalid", "certificate is for another name"},
      {TTlsServer::Expired, "localhost", "certificate has expired"},
      {TTlsServer::Expired, "127.0.0.1", "certificate has expired"},
      {TTlsServer::Untrusted, "localhost", "certificate is not trusted"},
      {TTlsServer::Untrusted, "127.0.0.1", "certificate is not trusted"},
  };
  for (const TCase& refusal : kCases) {
    SCOPED_TRACE(std::string(refusal.host) + ", expecting " + refusal.message);
    try {
      Connect(Port(refusal.cert), refusal.host);
      ADD_FAILURE() << "the server was accepted";
    } catch (const TTlsError& error) {
      EXPECT_STREQ(error.what(), refusal.message);
    } catch (const TSocketError& error) {
      ADD_FAILURE() << "not a TLS error: " << error.what();
    }
  }
}

// Wine's SChannel lets TLS 1.1 through whatever the credentials ask for.
TEST_F(TlsChannel, RefusesAServerThatSpeaksOnlyTls11) {
  try {
    Connect(Port(TTlsServer::OnlyTls11), "localhost");
    ADD_FAILURE() << "the server was accepted";
  } catch (const TTlsError& error) {
    EXPECT_THAT(error.what(), StartsWith("TLS handshake failed: "));
  }
}

TEST_F(TlsChannel, StopEndsAWaitForTheServerAndEveryLaterOperation) {
  const auto channel = Connect(Port(TTlsServer::Good), "localhost");
  std::atomic<bool> ended{false};
  std::string error;
  std::thread reader([&] {
    try {
      char buffer[16];
      channel->Receive(buffer, sizeof buffer, kLongerThanTestsWaitMs);
    } catch (const TSocketError& failure) {
      error = failure.what();
    }
    ended = true;
  });
  channel->Stop();
  EXPECT_TRUE(test::WaitFor([&] { return ended.load(); }));
  reader.join();
  EXPECT_THAT(error, HasSubstr("stopped"));
  EXPECT_THROW(channel->SendAll("x", 1, kTimeoutMs), TSocketError);
}

// A connected pair on 127.0.0.1: the client's end and the server's.
struct TConnectedPair {
  TSocket listener;
  TSocket client;
  TSocket server;

  TConnectedPair() {
    listener.Listen();
    client.Connect("127.0.0.1", listener.LocalPort(), kTimeoutMs);
    server = listener.Accept(kTimeoutMs);
  }
};

TEST(TlsChannelFaults, StopFromAnotherThreadEndsAHandshakeWithASilentServer) {
  TConnectedPair pair;
  ASSERT_TRUE(pair.server.IsValid());
  const TSocketStopper stopper = pair.client.Stopper();
  std::atomic<bool> ended{false};
  std::string error;
  std::thread handshake([&, socket = std::move(pair.client)]() mutable {
    try {
      StartTls(std::move(socket), "localhost", kLongerThanTestsWaitMs);
    } catch (const TSocketError& failure) {
      error = failure.what();
    }
    ended = true;
  });
  // The handshake is under way once its first bytes have arrived.
  size_t got = 0;
  try {
    char first = 0;
    got = pair.server.Receive(&first, 1, kTimeoutMs);
  } catch (const TSocketError&) {
  }
  stopper.Stop();
  EXPECT_TRUE(test::WaitFor([&] { return ended.load(); }));
  handshake.join();
  EXPECT_EQ(got, 1u);
  EXPECT_THAT(error, HasSubstr("stopped"));
}

TEST(TlsChannelFaults, AStoppedSocketFailsTheHandshakeAtOnce) {
  TConnectedPair pair;
  pair.client.Stop();
  try {
    StartTls(std::move(pair.client), "localhost", kLongerThanTestsWaitMs);
    ADD_FAILURE() << "the handshake went on";
  } catch (const TSocketError& error) {
    EXPECT_THAT(error.what(), HasSubstr("stopped"));
  }
}

TEST(TlsChannelFaults, AServerThatTricklesCannotStretchTheHandshakePastItsTime) {
  TConnectedPair pair;
  ASSERT_TRUE(pair.server.IsValid());
  std::atomic<bool> trickle{true};
  std::thread server([&] {
    try {
      // A record that promises 16 KiB, then a byte at a time: no single wait runs out.
      const std::string header("\x16\x03\x03\x40\x00", 5);
      pair.server.SendAll(header.data(), header.size(), kTimeoutMs);
      while (trickle) {
        pair.server.SendAll("x", 1, kTimeoutMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    } catch (const TSocketError&) {
    }
  });
  std::atomic<bool> ended{false};
  std::string error;
  std::thread handshake([&, socket = std::move(pair.client)]() mutable {
    try {
      StartTls(std::move(socket), "localhost", 1000);
    } catch (const TSocketError& failure) {
      error = failure.what();
    }
    ended = true;
  });
  EXPECT_TRUE(test::WaitFor([&] { return ended.load(); }));
  trickle = false;  // a handshake that did not end now runs out of its time too
  handshake.join();
  server.join();
  EXPECT_THAT(error, HasSubstr("timed out"));
}

TEST(TlsChannelFaults, AServerThatSpeaksNoTlsFailsTheHandshakeCleanly) {
  struct TCase {
    const char* what;
    std::string answer;
  };
  const TCase kCases[] = {
      {"an HTTP answer", "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n"},
      {"a fatal alert", std::string("\x15\x03\x03\x00\x02\x02\x28", 7)},
      {"a record longer than TLS allows",
       std::string("\x16\x03\x03\xff\xff", 5) + std::string(65535, 'x')},
      {"the end of the stream", ""},
  };
  for (const TCase& garbage : kCases) {
    SCOPED_TRACE(garbage.what);
    TConnectedPair pair;
    ASSERT_TRUE(pair.server.IsValid());
    std::thread server([&] {
      try {
        // Answers the client's hello, then takes whatever comes until the client leaves,
        // so that nothing unread resets the connection before the client reads the answer.
        char sink[4096];
        pair.server.Receive(sink, sizeof sink, kTimeoutMs);
        pair.server.SendAll(garbage.answer.data(), garbage.answer.size(), kTimeoutMs);
        pair.server.ShutdownSend();
        while (pair.server.Receive(sink, sizeof sink, kTimeoutMs) > 0) {
        }
      } catch (const TSocketError&) {
      }
    });
    try {
      StartTls(std::move(pair.client), "localhost", kTimeoutMs);
      ADD_FAILURE() << "the handshake succeeded";
    } catch (const TTlsError& error) {
      EXPECT_THAT(error.what(), StartsWith("TLS handshake failed: "));
    } catch (const TSocketError& error) {
      ADD_FAILURE() << "not a TLS error: " << error.what();
    }
    server.join();
  }
}

}  // namespace
}  // namespace quor
