#include "support/forward_proxy.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "net/http_response_head.h"
#include "net/http_url.h"
#include "net/proxy_rules.h"
#include "shell/text_utils.h"
#include "trust/base64.h"

namespace quor::test {
namespace {

using TClock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 30000;
// A body or a tunnel may be quiet this long (a test holding a kept-alive connection).
constexpr auto kRelayIdle = std::chrono::minutes(2);
// The longest wait on one side of a tunnel while the other may have something.
constexpr int kTunnelPollMs = 10;
constexpr size_t kMaxHead = 65536;
constexpr int kMaxInterimAnswers = 8;
constexpr size_t kMaxRequestsPerConnection = 100000;

struct THead {
  std::string FirstLine;
  std::vector<std::pair<std::string, std::string>> Headers;

  std::string Value(std::string_view name) const {
    for (const auto& [key, value] : Headers) {
      if (EqualsNoCase(key, name)) return value;
    }
    return {};
  }
};

THead SplitHead(std::string_view text) {
  THead head;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      head.FirstLine = std::string(line);
      first = false;
    } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
      head.Headers.emplace_back(std::string(line.substr(0, colon)),
                                std::string(StripAsciiWhitespace(line.substr(colon + 1))));
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return head;
}

// Headers that concern one connection only, never passed on.
bool IsHopByHop(std::string_view name) {
  return EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Keep-Alive") ||
         EqualsNoCase(name, "Proxy-Connection") || EqualsNoCase(name, "Proxy-Authorization");
}

bool HasToken(std::string_view list, std::string_view token) {
  for (const std::string& piece : SplitText(',', list)) {
    if (EqualsNoCase(StripAsciiWhitespace(piece), token)) return true;
  }
  return false;
}

// Reads one head (through its blank line) from the front of `pending`, receiving more as
// needed; none when the peer closed before a new head began.
std::optional<std::string> ReadHead(TSocket& socket, std::string& pending) {
  for (;;) {
    if (const auto end = FindHttpHeaderEnd(pending)) {
      std::string head = pending.substr(0, end->first + end->second);
      pending.erase(0, head.size());
      return head;
    }
    if (pending.size() > kMaxHead) throw TSocketError("head too large");
    char buffer[4096];
    const size_t got = socket.Receive(buffer, sizeof buffer, kTimeoutMs);
    if (got == 0) {
      if (pending.empty()) return std::nullopt;
      throw TSocketError("head cut off");
    }
    pending.append(buffer, got);
  }
}

void SendText(TSocket& socket, std::string_view text) {
  socket.SendAll(text.data(), text.size(), kTimeoutMs);
}

// An error answer that ends the connection.
void Refuse(TSocket& client, int status, std::string_view extra_headers = {}) {
  SendText(client, "HTTP/1.1 " + std::to_string(status) + " Refused by test proxy\r\n" +
                       std::string(extra_headers) +
                       "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

// One receive with a wait of `wait_ms`; false when nothing came in that time.
bool TryReceive(TSocket& socket, char* buffer, size_t size, int wait_ms, size_t& got) {
  try {
    got = socket.Receive(buffer, size, wait_ms);
    return true;
  } catch (const TSocketError& error) {
    // A time-out only says nothing came; anything else ends the relay.
    if (std::string_view(error.what()).ends_with(": timed out")) return false;
    throw;
  }
}

// Relays both ways on this one thread. Winsock wakes a wait on a socket through one event
// per socket, so two threads waiting on the same socket (one to send, one to receive)
// could each take the other's wake-up; here no socket is ever used by two threads. Each
// side's end of data is passed on as an end of sending; the relay ends when both sides
// have ended, either fails, or both stay quiet for kRelayIdle.
void RelayTunnel(TSocket& client, TSocket& origin, const std::atomic<bool>& stopping) {
  struct TSide {
    TSocket& From;
    TSocket& To;
    bool Open = true;
  };
  TSide sides[2] = {{client, origin}, {origin, client}};
  std::vector<char> buffer(65536);
  auto last_data = TClock::now();
  int wait_ms = 0;
  while ((sides[0].Open || sides[1].Open) && !stopping) {
    bool moved = false;
    for (TSide& side : sides) {
      if (!side.Open) continue;
      size_t got = 0;
      if (!TryReceive(side.From, buffer.data(), buffer.size(), wait_ms, got)) continue;
      moved = true;
      if (got == 0) {
        side.Open = false;
        side.To.ShutdownSend();
      } else {
        side.To.SendAll(buffer.data(), got, kTimeoutMs);
      }
    }
    if (moved) {
      last_data = TClock::now();
      wait_ms = 0;
    } else {
      if (TClock::now() - last_data > kRelayIdle) return;
      wait_ms = std::min(wait_ms + 1, kTunnelPollMs);
    }
  }
}

}  // namespace

TForwardProxy::TForwardProxy() {
  listener_.Listen(0);
  port_ = listener_.LocalPort();
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

TForwardProxy::~TForwardProxy() {
  stopping_ = true;
  listener_.Stop();
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (const auto& registered : sockets_) {
      if (const std::shared_ptr<TSocket> socket = registered.lock()) socket->Stop();
    }
  }
  for (std::thread& thread : threads_) thread.join();
}

std::string TForwardProxy::Address() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void TForwardProxy::RequireCredentials(const std::string& user, const std::string& password) {
  std::lock_guard lock(mutex_);
  credential_ = "Basic " + ToBase64(user + ":" + password);
}

size_t TForwardProxy::RequestCount() const {
  std::lock_guard lock(mutex_);
  return heads_.size();
}

std::vector<std::string> TForwardProxy::RequestHeads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

bool TForwardProxy::WaitUntilIdle() {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, std::chrono::seconds(30), [&] { return serving_ == 0; });
}

std::shared_ptr<TSocket> TForwardProxy::NewSocket() {
  auto socket = std::make_shared<TSocket>();
  std::lock_guard lock(mutex_);
  if (stopping_) return nullptr;
  sockets_.push_back(socket);
  return socket;
}

bool TForwardProxy::Authorized(const std::string& head) const {
  std::lock_guard lock(mutex_);
  return !credential_ || SplitHead(head).Value("Proxy-Authorization") == *credential_;
}

void TForwardProxy::AcceptLoop() {
  while (!stopping_) {
    auto client = std::make_shared<TSocket>(listener_.Accept(200));
    if (!client->IsValid()) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    sockets_.push_back(client);
    ++serving_;
    threads_.emplace_back([this, client] { Serve(client); });
  }
}

void TForwardProxy::Serve(std::shared_ptr<TSocket> client) {
  struct TDone {
    TForwardProxy& proxy;
    ~TDone() {
      {
        std::lock_guard lock(proxy.mutex_);
        --proxy.serving_;
      }
      proxy.idle_.notify_all();
    }
  } done{*this};
  try {
    std::string pending;
    bool keep_open = true;
    for (size_t served = 0; keep_open && served < kMaxRequestsPerConnection; ++served) {
      const std::optional<std::string> head = ReadHead(*client, pending);
      if (!head) return;
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(*head);
      }
      const std::vector<std::string> request_line = SplitText(' ', SplitHead(*head).FirstLine);
      if (request_line.size() != 4) {
        Refuse(*client, 400);
        break;
      }
      if (!Authorized(*head)) {
        Refuse(*client, 407, "Proxy-Authenticate: Basic realm=\"test proxy\"\r\n");
        break;
      }
      if (request_line[1] == "CONNECT") {
        Tunnel(*client, request_line[2], pending);
        return;
      }
      keep_open = Forward(*client, *head);
      if (keep_open && first_only_ && !pending.empty()) {
        ++ignored_lines_;
        char buffer[4096];
        while (client->Receive(buffer, sizeof buffer, kTimeoutMs) > 0) {
        }
        return;
      }
    }
    // Let the client read the last answer to its end before the socket closes.
    client->ShutdownSend();
    char buffer[4096];
    while (client->Receive(buffer, sizeof buffer, kTimeoutMs) > 0) {
    }
  } catch (const TSocketError&) {
    // A peer went away, or the proxy is ending.
  }
}

void TForwardProxy::Tunnel(TSocket& client, const std::string& authority, std::string& pending) {
  std::string_view host;
  std::optional<uint16_t> port;
  if (!SplitHostPort(authority, host, port) || host.empty() || !port) {
    Refuse(client, 400);
    return;
  }
  const std::shared_ptr<TSocket> origin = NewSocket();
  if (!origin) return;
  try {
    origin->Connect(std::string(host), *port, kTimeoutMs);
  } catch (const TSocketError&) {
    Refuse(client, 502);
    return;
  }
  SendText(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  ++tunnels_;
  if (!pending.empty()) SendText(*origin, pending);
  RelayTunnel(client, *origin, stopping_);
}

bool TForwardProxy::Forward(TSocket& client, const std::string& head) {
  const THead request = SplitHead(head);
  const std::vector<std::string> request_line = SplitText(' ', request.FirstLine);
  const std::string& method = request_line[1];
  const std::string& version = request_line[3];
  THttpUrl url;
  if (!ParseHttpUrl(request_line[2], url)) {
    Refuse(client, 400);
    return false;
  }
  // No request here has a body; a proxy that ignored one would read it as the next head.
  const std::string length = request.Value("Content-Length");
  if ((!length.empty() && length != "0") || !request.Value("Transfer-Encoding").empty()) {
    Refuse(client, 501);
    return false;
  }
  const std::shared_ptr<TSocket> origin = NewSocket();
  if (!origin) return false;
  try {
    origin->Connect(url.Host, url.Port, kTimeoutMs);
  } catch (const TSocketError&) {
    Refuse(client, 502);
    return false;
  }
  std::string upstream = method + " " + url.Target + " " + version + "\r\n";
  for (const auto& [name, value] : request.Headers) {
    if (!IsHopByHop(name)) upstream += name + ": " + value + "\r\n";
  }
  // One connection to the server per request: it ends each answer, whatever its framing.
  upstream += "Connection: close\r\n\r\n";
  SendText(*origin, upstream);

  const std::string client_connection =
      request.Value("Connection") + "," + request.Value("Proxy-Connection");
  const bool client_keeps = version == "HTTP/1.1" ? !HasToken(client_connection, "close")
                                                  : HasToken(client_connection, "keep-alive");
  std::string from_origin;
  for (int interim = 0;; ++interim) {
    const std::optional<std::string> answer_text = ReadHead(*origin, from_origin);
    if (!answer_text) {
      Refuse(client, 502);
      return false;
    }
    const THead answer = SplitHead(*answer_text);
    const int status = answer.FirstLine.size() >= 12 && answer.FirstLine.starts_with("HTTP/")
                           ? std::atoi(answer.FirstLine.substr(9, 3).c_str())
                           : 0;
    if (status >= 100 && status < 200 && interim < kMaxInterimAnswers) {
      SendText(client, *answer_text);
      continue;
    }
    std::optional<int64_t> body_length;
    const std::string answer_length = answer.Value("Content-Length");
    if (method == "HEAD" || status < 200 || status == 204 || status == 304) {
      body_length = 0;
    } else if (answer.Value("Transfer-Encoding").empty() && !answer_length.empty() &&
               answer_length.size() < 19 &&
               std::all_of(answer_length.begin(), answer_length.end(),
                           [](char c) { return c >= '0' && c <= '9'; })) {
      body_length = std::stoll(answer_length);
    }
    const bool keep = client_keeps && body_length.has_value();
    std::string relayed = answer.FirstLine + "\r\n";
    for (const auto& [name, value] : answer.Headers) {
      if (!IsHopByHop(name)) relayed += name + ": " + value + "\r\n";
    }
    relayed += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    SendText(client, relayed);

    // The body: its announced length, or everything until the server closes.
    int64_t left = body_length.value_or(INT64_MAX);
    const auto take = std::min<int64_t>(left, static_cast<int64_t>(from_origin.size()));
    SendText(client, std::string_view(from_origin).substr(0, static_cast<size_t>(take)));
    left -= take;
    std::vector<char> buffer(65536);
    auto last_data = TClock::now();
    while (left > 0 && !stopping_) {
      size_t got = 0;
      if (!TryReceive(
              *origin, buffer.data(),
              static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buffer.size()))),
              kTimeoutMs, got)) {
        if (TClock::now() - last_data > kRelayIdle) return false;
        continue;
      }
      if (got == 0) return false;  // the server's close ends the body, or cut it short
      last_data = TClock::now();
      client.SendAll(buffer.data(), got, kTimeoutMs);
      left -= static_cast<int64_t>(got);
    }
    return keep && left == 0;
  }
}

}  // namespace quor::test
