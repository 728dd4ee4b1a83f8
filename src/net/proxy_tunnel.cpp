// The CONNECT exchange that turns a connection to a proxy into a tunnel to the server.

#include <chrono>

#include "net/http_response_head.h"
#include "net/proxy_route.h"
#include "net/proxy_rules.h"
#include "net/user_agent.h"

namespace quor {
namespace {

// A failure of the proxy itself: the player is told the proxy is at fault.
TSocketError ProxyError(const std::string& what) {
  return TSocketError(what, TNetFault::Proxy);
}

using TClock = std::chrono::steady_clock;

// "100 Continue" and the like before the real answer; a proxy that sends more is stalling.
constexpr int kMaxInterimAnswers = 8;

// What is left of the exchange's time, at least 1 ms; throws once it is over.
int MillisecondsLeft(TClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now()).count();
  if (left <= 0) throw ProxyError("Proxy did not answer the tunnel request in time");
  return static_cast<int>(left);
}

// Reads until `received` holds a whole answer head; returns the head's block (without
// its blank line) and leaves the bytes after it in `received`.
std::string ReadAnswerHead(TSocket& socket, std::string& received, TClock::time_point deadline) {
  for (;;) {
    if (const auto end = FindHttpHeaderEnd(received)) {
      std::string block = received.substr(0, end->first);
      received.erase(0, end->first + end->second);
      return block;
    }
    if (received.size() > kMaxHttpHeaderBlock)
      throw ProxyError("Proxy's answer to the tunnel request is too large");
    char buffer[4096];
    const size_t got = socket.Receive(buffer, sizeof buffer, MillisecondsLeft(deadline));
    if (got == 0) {
      throw ProxyError(received.empty()
                           ? "Proxy closed the connection instead of opening the tunnel"
                           : "Proxy closed the connection in the middle of its answer");
    }
    received.append(buffer, got);
  }
}

// The status of an answer head, from its first line alone: a refusal is reported by its
// status even when the headers after it are malformed.
int AnswerStatus(std::string_view block) {
  try {
    return ParseHttpResponseHead(block.substr(0, block.find('\n'))).StatusCode;
  } catch (const THttpProtocolError& error) {
    throw ProxyError(std::string("Proxy's answer to the tunnel request is malformed: ") +
                     error.what());
  }
}

std::string RefusalMessage(int status, const TProxy& proxy) {
  std::string message = "Proxy refused the tunnel: " + std::to_string(status);
  if (status == 407) {
    message += proxy.HasCredentials ? " (the proxy did not accept the credentials given for it)"
                                    : " (the proxy asks for credentials)";
  }
  return message;
}

}  // namespace

void OpenProxyTunnel(TSocket& socket, const TProxy& proxy, const std::string& host, uint16_t port,
                     int timeout_ms) {
  // The host goes into the request line as it is: nothing but a plain host may pass.
  if (!IsProxyHost(host) || port == 0)
    throw ProxyError("Cannot ask a proxy for a tunnel to this address");
  const std::string authority =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" +
                              ProxyAuthorizationLine(proxy) + "User-Agent: " + kProductAgent +
                              "\r\n\r\n";
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeout_ms);
  socket.SendAll(request.data(), request.size(), MillisecondsLeft(deadline));

  std::string received;
  for (int interim = 0;; ++interim) {
    const std::string block = ReadAnswerHead(socket, received, deadline);
    const int status = AnswerStatus(block);
    if (status < 200 && status != 101) {
      if (interim == kMaxInterimAnswers)
        throw ProxyError("Proxy sent too many interim answers to the tunnel request");
      continue;
    }
    if (status < 200 || status > 299) throw ProxyError(RefusalMessage(status, proxy));
    try {
      ParseHttpResponseHead(block);
    } catch (const THttpProtocolError& error) {
      throw ProxyError(std::string("Proxy's answer to the tunnel request is malformed: ") +
                       error.what());
    }
    // The client speaks first in TLS, so a proxy that sends anything now is not relaying
    // the server; those bytes would otherwise be taken for the server's.
    if (!received.empty()) throw ProxyError("Proxy sent data before the tunnel was used");
    return;
  }
}

}  // namespace quor
