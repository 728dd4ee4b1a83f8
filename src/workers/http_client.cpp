#include "workers/http_client.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "workers/http_url.h"

namespace quor {
namespace {

bool IsRequestTargetByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F;
}

// A host as it may stand in the Host line and be resolved: a registered name of the
// characters an address allows there, or (given without its brackets) an IPv6 literal.
bool IsPlainHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) {
    return host.find_first_not_of("0123456789ABCDEFabcdef:.") == std::string_view::npos;
  }
  constexpr std::string_view kAllowed =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=%";
  return host.find_first_not_of(kAllowed) == std::string_view::npos;
}

bool IsPrintableText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

size_t THttpBody::Read(void* buffer, size_t count) {
  const auto position = static_cast<size_t>(position_);
  if (position >= size_) return 0;
  const size_t n = std::min(count, size_ - position);
  std::memcpy(buffer, Data() + position, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

void THttpBody::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  Own();
  const size_t end = static_cast<size_t>(position_) + count;
  if (end > size_) Resize(end);
  std::memcpy(storage_.data() + position_, buffer, count);
  position_ = static_cast<int64_t>(end);
}

void THttpBody::Seek(int64_t position) {
  if (position < 0) throw std::runtime_error("Stream seek error");
  position_ = position;
}

void THttpBody::SetSize(int64_t size) {
  if (size < 0) throw std::runtime_error("Stream size error");
  Resize(static_cast<size_t>(size));
}

void THttpBody::Resize(size_t size) {
  if (shown_ && size <= size_) {
    size_ = size;  // a shorter view of the same bytes
    if (size == 0) shown_ = nullptr;
    return;
  }
  Own();
  if (size > size_) {
    // Spare room may hold bytes of an earlier piece.
    const size_t reused = std::min(size, storage_.size());
    std::fill(storage_.begin() + static_cast<std::ptrdiff_t>(size_),
              storage_.begin() + static_cast<std::ptrdiff_t>(reused), uint8_t{0});
    if (size > storage_.size()) storage_.resize(size);
  }
  size_ = size;
}

void THttpBody::Own() {
  if (!shown_) return;
  if (storage_.size() < size_) storage_.resize(size_);
  std::memcpy(storage_.data(), shown_, size_);
  shown_ = nullptr;
  shown_owner_ = nullptr;
}

void THttpBody::OwnIfIn(const std::vector<uint8_t>& owner) {
  if (shown_ && shown_owner_ == &owner) Own();
}

void THttpBody::TakePiece(const std::vector<uint8_t>& owner, const uint8_t* data, size_t size) {
  if (size_ == 0 && position_ == 0 && size > 0) {
    shown_ = data;
    shown_owner_ = &owner;
    size_ = size;
    position_ = static_cast<int64_t>(size);
  } else {
    Write(data, size);
  }
}

std::string THttpClient::BuildRequest(const std::string& url) const {
  THttpUrl parsed;
  if (!ParseHttpUrl(url, parsed)) return {};
  if (!std::all_of(parsed.Target.begin(), parsed.Target.end(), IsRequestTargetByte) ||
      !IsPlainHost(parsed.Host) || !IsPrintableText(UserAgent))
    return {};
  std::string request = "GET " + parsed.Target + " HTTP/1.0\r\n";
  request += "Host: " +
             (parsed.Host.find(':') != std::string::npos ? "[" + parsed.Host + "]" : parsed.Host);
  if (parsed.Port != 80) request += ":" + std::to_string(parsed.Port);
  request += "\r\n";
  if (parsed.HasCredentials)
    request += "Authorization: Basic " + Base64Encode(parsed.User + ":" + parsed.Password) + "\r\n";
  request += "Keep-Alive: 300\r\n";
  request += "Connection: keep-alive\r\n";
  if (RangeStart > 0) request += "Range: bytes=" + std::to_string(RangeStart) + "-\r\n";
  request += "User-Agent: " + UserAgent + "\r\n";
  request += "\r\n";
  return request;
}

int THttpClient::WaitMs() const {
  if (!deadline_) return TimeoutMs;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) throw TSocketError("deadline passed");
  return static_cast<int>(std::min<int64_t>(TimeoutMs, left.count()));
}

bool THttpClient::Get(const std::string& url) {
  status_code_ = kNoStatus;
  head_ = THttpResponseHead();
  body_.Clear();
  last_error_.clear();
  deadline_.reset();
  if (DeadlineMs > 0)
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);

  THttpUrl parsed;
  const std::string request = BuildRequest(url);
  if (request.empty() || !ParseHttpUrl(url, parsed)) {
    last_error_ = "Not an http:// address: " + url;
    return false;
  }
  TSocket socket;
  {
    std::lock_guard lock(socket_mutex_);
    socket_ = &socket;
    if (stopped_) socket.Stop();
  }
  struct TForget {
    THttpClient& client;
    ~TForget() {
      std::lock_guard lock(client.socket_mutex_);
      client.socket_ = nullptr;
    }
  } forget{*this};

  try {
    Status(THttpStatusReason::Resolving);
    Status(THttpStatusReason::Connecting);
    socket.Connect(parsed.Host, parsed.Port, WaitMs());
    if (SocketBufferSize > 0) socket.SetBufferSizes(SocketBufferSize);
    Status(THttpStatusReason::Connected);
    socket.SendAll(request.data(), request.size(), WaitMs());
    Status(THttpStatusReason::Sent);
    ReadResponse(socket);
    Status(THttpStatusReason::Closed);
    return true;
  } catch (const TSocketError& error) {
    // A wait cut short by the deadline fails as a time-out; say which bound it was.
    if (!stopped_ && deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
      last_error_ = "Request not completed within " + std::to_string(DeadlineMs) + " ms";
    } else {
      last_error_ = error.what();
    }
  } catch (const THttpProtocolError& error) {
    last_error_ = error.what();
  }
  return false;
}

void THttpClient::Stop() {
  std::lock_guard lock(socket_mutex_);
  stopped_ = true;
  if (socket_) socket_->Stop();
}

void THttpClient::ReadResponse(TSocket& socket) {
  std::string pending;
  for (int interim = 0;; ++interim) {
    THttpResponseHead head = ParseHttpResponseHead(ReadHeaderBlock(socket, pending));
    if (!head.IsInterim()) {
      // Only an answer that reads completely has a status.
      head_ = std::move(head);
      status_code_ = head_.StatusCode;
      break;
    }
    if (interim == kMaxInterimAnswers) throw THttpProtocolError("Too many interim answers");
  }
  Status(THttpStatusReason::HeadersRead);
  DeliverBody(socket, std::move(pending));
}

std::string THttpClient::ReadHeaderBlock(TSocket& socket, std::string& pending) {
  char buffer[16384];
  for (;;) {
    if (const auto end = FindHttpHeaderEnd(pending)) {
      std::string block = pending.substr(0, end->first);
      pending.erase(0, end->first + end->second);
      return block;
    }
    if (pending.size() > kMaxHttpHeaderBlock) throw THttpProtocolError("Response header too large");
    const size_t got = socket.Receive(buffer, sizeof buffer, WaitMs());
    if (got == 0) throw THttpProtocolError("Connection closed before the response header ended");
    pending.append(buffer, got);
    Status(THttpStatusReason::ReadCount);
  }
}

void THttpClient::DeliverBody(TSocket& socket, std::string pending) {
  // Each piece is announced before it joins the body buffer, so the hook always finds the
  // pieces received before it, and the last piece is left for the caller to take after
  // the request.
  int64_t remaining = head_.HasLength ? head_.ContentLength : INT64_MAX;
  size_t turn = 0;
  const auto hand_over = [&](const std::vector<uint8_t>& area, size_t size) {
    for (size_t offset = 0; offset < size; offset += kPieceSize) {
      const size_t piece = std::min(kPieceSize, size - offset);
      Status(THttpStatusReason::ReadCount);
      if (stopped_) throw TSocketError("receive: stopped");
      body_.TakePiece(area, area.data() + offset, piece);
      remaining -= static_cast<int64_t>(piece);
    }
  };
  const auto next_area = [&]() -> std::vector<uint8_t>& {
    std::vector<uint8_t>& area = receive_[turn];
    turn ^= 1;
    body_.OwnIfIn(area);
    if (area.size() < kReceiveSize) area.resize(kReceiveSize);
    return area;
  };

  const size_t arrived =
      static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(pending.size())));
  if (arrived > 0) {
    std::vector<uint8_t>& area = next_area();
    if (area.size() < arrived) area.resize(arrived);
    std::memcpy(area.data(), pending.data(), arrived);
    hand_over(area, arrived);
  }
  while (remaining > 0) {
    std::vector<uint8_t>& area = next_area();
    const size_t want = static_cast<size_t>(std::min<int64_t>(remaining, kReceiveSize));
    const size_t got = socket.Receive(area.data(), want, WaitMs());
    if (got == 0) break;  // the connection ended: a short body, if a length was announced
    hand_over(area, got);
  }
}

}  // namespace quor
