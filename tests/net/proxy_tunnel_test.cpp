#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_response_head.h"
#include "net/http_url.h"
#include "net/net_socket.h"
#include "net/proxy_route.h"
#include "support/forward_proxy.h"
#include "support/http_test_server.h"
#include "trust/base64.h"

namespace quor {
namespace {

using test::TForwardProxy;
using test::THttpTestServer;
using test::TScriptedResponse;

constexpr int kTimeoutMs = 20000;
constexpr size_t kMostRead = 1 << 20;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TProxy LoopbackProxy(uint16_t port, const char* user = nullptr, const char* password = "") {
  TProxy proxy;
  proxy.Host = "127.0.0.1";
  proxy.Port = port;
  if (user) {
    proxy.HasCredentials = true;
    proxy.User = user;
    proxy.Password = password;
  }
  return proxy;
}

TSocket ConnectTo(uint16_t port) {
  TSocket socket;
  socket.Connect("127.0.0.1", port, kTimeoutMs);
  return socket;
}

// What the peer sends until it ends the connection.
std::string ReadToEnd(TSocket& socket) {
  std::string text;
  char buffer[4096];
  while (text.size() < kMostRead) {
    const size_t got = socket.Receive(buffer, sizeof buffer, kTimeoutMs);
    if (got == 0) break;
    text.append(buffer, got);
  }
  return text;
}

struct TAnswer {
  THttpResponseHead Head;
  std::string Body;
};

// One answer read from `socket`: its head, and its body by Content-Length or to the end.
TAnswer ReadAnswer(TSocket& socket) {
  std::string received;
  char buffer[4096];
  for (;;) {
    if (const auto end = FindHttpHeaderEnd(received)) {
      TAnswer answer{ParseHttpResponseHead(received.substr(0, end->first)),
                     received.substr(end->first + end->second)};
      if (!answer.Head.HasLength) {
        answer.Body += ReadToEnd(socket);
        return answer;
      }
      const auto length = static_cast<size_t>(answer.Head.ContentLength);
      while (answer.Body.size() < length) {
        const size_t got = socket.Receive(buffer, sizeof buffer, kTimeoutMs);
        if (got == 0) break;
        answer.Body.append(buffer, got);
      }
      return answer;
    }
    const size_t got = socket.Receive(buffer, sizeof buffer, kTimeoutMs);
    if (got == 0 || received.size() > kMostRead) return {};
    received.append(buffer, got);
  }
}

void ExpectNoCredentialIn(const std::string& text) {
  EXPECT_FALSE(Contains(text, "Proxy-Authorization")) << text;
  EXPECT_FALSE(Contains(text, "s3cret")) << text;
  EXPECT_FALSE(Contains(text, ToBase64("agent:s3cret"))) << text;
}

struct TCredentialCase {
  const char* Name;
  bool ProxyRequires;
  bool ClientGives;
};

constexpr TCredentialCase kCredentialCases[] = {
    {"an open proxy", false, false},
    {"a proxy that wants credentials", true, true},
    {"credentials to a proxy that needs none", false, true},
};

TEST(ProxyTunnel, CarriesTheConversationWithTheServer) {
  for (const TCredentialCase& c : kCredentialCases) {
    SCOPED_TRACE(c.Name);
    THttpTestServer server;
    TScriptedResponse response;
    response.Body = "through the tunnel";
    server.Route("/file", response);
    TForwardProxy proxy;
    if (c.ProxyRequires) proxy.RequireCredentials("agent", "s3cret");

    TSocket socket = ConnectTo(proxy.Port());
    OpenProxyTunnel(socket,
                    LoopbackProxy(proxy.Port(), c.ClientGives ? "agent" : nullptr, "s3cret"),
                    "127.0.0.1", server.Port(), kTimeoutMs);
    const std::string request = "GET /file HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    socket.SendAll(request.data(), request.size(), kTimeoutMs);
    const std::string answer = ReadToEnd(socket);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nthrough the tunnel")) << answer;

    EXPECT_EQ(proxy.ConnectionsAccepted(), 1u);
    EXPECT_EQ(proxy.TunnelsOpened(), 1u);
    const std::vector<std::string> heads = proxy.RequestHeads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_TRUE(heads[0].starts_with("CONNECT " + authority + " HTTP/1.1\r\n")) << heads[0];
    EXPECT_TRUE(Contains(heads[0], "\r\nHost: " + authority + "\r\n")) << heads[0];
    EXPECT_TRUE(Contains(heads[0], "\r\nUser-Agent: QuorUpdater/1.0\r\n")) << heads[0];
    EXPECT_EQ(Contains(heads[0], "\r\nProxy-Authorization: Basic " + ToBase64("agent:s3cret")),
              c.ClientGives)
        << heads[0];
    // The server behind the proxy never sees them.
    for (const std::string& seen : server.Requests()) ExpectNoCredentialIn(seen);
  }
}

TEST(ProxyTunnel, ARefusalNamesTheStatusButNeverTheCredentials) {
  TForwardProxy proxy;
  proxy.RequireCredentials("agent", "right");
  struct TRefusal {
    const char* User;
    const char* Error;
  };
  for (const TRefusal& refusal :
       {TRefusal{nullptr, "Proxy refused the tunnel: 407 (the proxy asks for credentials)"},
        TRefusal{"agent",
                 "Proxy refused the tunnel: 407 (the proxy did not accept the "
                 "credentials given for it)"}}) {
    SCOPED_TRACE(refusal.Error);
    TSocket socket = ConnectTo(proxy.Port());
    try {
      OpenProxyTunnel(socket, LoopbackProxy(proxy.Port(), refusal.User, "s3cret"), "127.0.0.1", 443,
                      kTimeoutMs);
      FAIL() << "the tunnel opened";
    } catch (const TSocketError& error) {
      EXPECT_EQ(std::string(error.what()), refusal.Error);
    }
  }
  EXPECT_EQ(proxy.TunnelsOpened(), 0u);
}

TScriptedResponse Raw(std::string bytes) {
  TScriptedResponse response;
  response.Raw = std::move(bytes);
  return response;
}

struct TBadProxyCase {
  const char* Name;
  TScriptedResponse Answer;
  const char* Error;  // part of the message; null: the tunnel opens
};

TEST(ProxyTunnel, AProxyThatMisbehavesOpensNoTunnel) {
  TScriptedResponse flood;
  flood.InterimAnswers = -1;
  TScriptedResponse interim_first = Raw("HTTP/1.1 200 Connection established\r\n\r\n");
  interim_first.InterimAnswers = 2;
  // A head that arrives a byte at a time never completes within the exchange's time.
  TScriptedResponse trickle;
  trickle.TrickleIntervalMs = 20;
  const std::vector<TBadProxyCase> cases = {
      {"407",
       Raw("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
           "Content-Length: 0\r\n\r\n"),
       "Proxy refused the tunnel: 407"},
      {"403", Raw("HTTP/1.0 403 Forbidden\r\n\r\n"), "Proxy refused the tunnel: 403"},
      {"refusal with odd headers", Raw("HTTP/1.1 502 Bad\r\nTransfer-Encoding: gzip\r\n\r\n"),
       "Proxy refused the tunnel: 502"},
      {"101", Raw("HTTP/1.1 101 Switching Protocols\r\n\r\n"), "Proxy refused the tunnel: 101"},
      {"garbage head", Raw("SSH-2.0-OpenSSH_9.2\r\n\r\n"), "malformed"},
      {"garbage then close", Raw("garbage"), "closed the connection in the middle"},
      {"early close", Raw(""), "closed the connection instead of opening the tunnel"},
      {"bytes after 200", Raw("HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x01"),
       "sent data before the tunnel was used"},
      {"malformed 200", Raw("HTTP/1.1 200 OK\r\nno colon here\r\n\r\n"), "malformed"},
      {"endless head", Raw("HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a')), "too large"},
      {"interim flood", flood, "too many interim answers"},
      {"slow head", trickle, "time"},
      {"interim answers first", interim_first, nullptr},
      {"200 from an HTTP/1.0 proxy", Raw("HTTP/1.0 200 Connection established\r\n\r\n"), nullptr},
  };
  for (const TBadProxyCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpTestServer bad;
    bad.RouteOthers([&](const std::string&) { return c.Answer; });
    TSocket socket = ConnectTo(bad.Port());
    const int timeout_ms = c.Answer.TrickleIntervalMs > 0 ? 300 : kTimeoutMs;
    try {
      OpenProxyTunnel(socket, LoopbackProxy(bad.Port(), "agent", "s3cret"), "server.example", 443,
                      timeout_ms);
      EXPECT_EQ(c.Error, nullptr) << "the tunnel opened";
    } catch (const TSocketError& error) {
      const std::string message = error.what();
      ASSERT_NE(c.Error, nullptr) << message;
      EXPECT_TRUE(Contains(message, c.Error)) << message;
      ExpectNoCredentialIn(message);
    }
    socket.Stop();
  }
}

TEST(ProxyTunnel, TheTargetGoesIntoTheRequestLineOnlyAsAPlainHost) {
  THttpTestServer proxy;
  proxy.RouteOthers(
      [](const std::string&) { return Raw("HTTP/1.1 200 Connection established\r\n\r\n"); });
  {
    TSocket socket = ConnectTo(proxy.Port());
    OpenProxyTunnel(socket, LoopbackProxy(proxy.Port()), "2001:db8::1", 8443, kTimeoutMs);
  }
  for (const char* bad : {"", "evil\r\nX-Injected: 1", "server example", "[::1]", "127.1"}) {
    SCOPED_TRACE(bad);
    TSocket socket = ConnectTo(proxy.Port());
    EXPECT_THROW(OpenProxyTunnel(socket, LoopbackProxy(proxy.Port()), bad, 443, kTimeoutMs),
                 TSocketError);
  }
  ASSERT_TRUE(proxy.WaitUntilIdle());
  const std::vector<std::string> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(
      requests[0].starts_with("CONNECT [2001:db8::1]:8443 HTTP/1.1\r\n"
                              "Host: [2001:db8::1]:8443\r\n"))
      << requests[0];
}

TEST(ForwardProxy, RelaysAbsoluteFormRequestsOverOneClientConnection) {
  THttpTestServer server;
  TScriptedResponse first;
  first.Body = "first";
  server.Route("/a", first);
  TScriptedResponse second;
  second.Body = "second";
  server.Route("/b", second);
  TScriptedResponse open_ended;
  open_ended.Body = "until the end";
  open_ended.OmitContentLength = true;
  server.Route("/open", open_ended);
  TForwardProxy proxy;
  proxy.RequireCredentials("agent", "s3cret");

  TSocket socket = ConnectTo(proxy.Port());
  const std::string authority = "127.0.0.1:" + std::to_string(server.Port());
  const auto get = [&](const std::string& path) {
    const std::string request =
        "GET http://" + authority + path + " HTTP/1.1\r\nHost: " + authority + "\r\n" +
        ProxyAuthorizationLine(LoopbackProxy(0, "agent", "s3cret")) + "\r\n";
    socket.SendAll(request.data(), request.size(), kTimeoutMs);
    return ReadAnswer(socket);
  };
  TAnswer answer = get("/a");
  EXPECT_EQ(answer.Head.StatusCode, 200);
  EXPECT_EQ(answer.Body, "first");
  EXPECT_EQ(answer.Head.Header("Connection"), "keep-alive");
  answer = get("/b");
  EXPECT_EQ(answer.Body, "second");
  // An answer without a length runs to the server's end, and so ends this connection.
  answer = get("/open");
  EXPECT_EQ(answer.Body, "until the end");
  EXPECT_EQ(answer.Head.Header("Connection"), "close");

  EXPECT_EQ(proxy.ConnectionsAccepted(), 1u);
  EXPECT_EQ(proxy.RequestCount(), 3u);
  const std::vector<std::string> seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].starts_with("GET /a HTTP/1.1\r\nHost: " + authority + "\r\n")) << seen[0];
  for (const std::string& request : seen) ExpectNoCredentialIn(request);
}

TEST(ForwardProxy, RefusesRequestsWithoutItsCredential) {
  THttpTestServer server;
  TForwardProxy proxy;
  proxy.RequireCredentials("agent", "s3cret");
  TSocket socket = ConnectTo(proxy.Port());
  const std::string request = "GET " + server.Url("/a") + " HTTP/1.1\r\n" +
                              ProxyAuthorizationLine(LoopbackProxy(0, "agent", "wrong")) + "\r\n";
  socket.SendAll(request.data(), request.size(), kTimeoutMs);
  const TAnswer answer = ReadAnswer(socket);
  EXPECT_EQ(answer.Head.StatusCode, 407);
  EXPECT_EQ(answer.Head.Header("Proxy-Authenticate"), "Basic realm=\"test proxy\"");
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace
}  // namespace quor
