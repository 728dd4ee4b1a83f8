#include "workers/http_client.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "shell/number_text.h"
#include "shell/text_utils.h"
#include "workers/http_url.h"

namespace quor {
namespace {

class THttpProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "HTTP/1.1 206 Partial Content" -> 206; -1 when the line is not a status line.
int ParseStatusLine(std::string_view line) {
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || line[6] != '.' || line[8] != ' ')
    return -1;
  const std::string_view code = line.substr(9, 3);
  for (const char c : code) {
    if (c < '0' || c > '9') return -1;
  }
  if (line.size() > 12 && line[12] != ' ') return -1;
  return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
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

bool THttpClient::Get(const std::string& url) {
  status_code_ = kNoStatus;
  headers_.clear();
  announced_size_ = 0;
  has_length_ = false;
  body_.SetSize(0);
  body_.Seek(0);
  last_error_.clear();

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
    socket.Connect(parsed.Host, parsed.Port, TimeoutMs);
    if (SocketBufferSize > 0) socket.SetBufferSizes(SocketBufferSize);
    Status(THttpStatusReason::Connected);
    socket.SendAll(request.data(), request.size(), TimeoutMs);
    Status(THttpStatusReason::Sent);
    ReadResponse(socket);
    Status(THttpStatusReason::Closed);
    return true;
  } catch (const TSocketError& error) {
    last_error_ = error.what();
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

std::string THttpClient::Header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (EqualsNoCase(key, name)) return value;
  }
  return {};
}

void THttpClient::ReadResponse(TSocket& socket) {
  std::string pending;
  for (;;) {
    const std::string block = ReadHeaderBlock(socket, pending);
    headers_.clear();
    ParseHeaderBlock(block);
    // Interim answers (100 Continue and the like) are followed by the real one.
    if (status_code_ >= 200) break;
  }
  // These answers never carry a body, whatever their headers say.
  if (status_code_ == 204 || status_code_ == 304) {
    announced_size_ = 0;
    has_length_ = true;
  }
  Status(THttpStatusReason::HeadersRead);
  DeliverBody(socket, std::move(pending));
}

std::string THttpClient::ReadHeaderBlock(TSocket& socket, std::string& pending) {
  char buffer[16384];
  for (;;) {
    size_t end = pending.find("\r\n\r\n");
    size_t separator = 4;
    if (const size_t bare = pending.find("\n\n"); bare != std::string::npos && bare < end) {
      end = bare;
      separator = 2;
    }
    if (end != std::string::npos) {
      std::string block = pending.substr(0, end);
      pending.erase(0, end + separator);
      return block;
    }
    if (pending.size() > kMaxHeaderBlock) throw THttpProtocolError("Response header too large");
    const size_t got = socket.Receive(buffer, sizeof buffer, TimeoutMs);
    if (got == 0) throw THttpProtocolError("Connection closed before the response header ended");
    pending.append(buffer, got);
    Status(THttpStatusReason::ReadCount);
  }
}

void THttpClient::ParseHeaderBlock(const std::string& block) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= block.size()) {
    size_t end = block.find('\n', start);
    if (end == std::string::npos) end = block.size();
    std::string line = block.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxHeaderLine) throw THttpProtocolError("Response header line too long");
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (lines.size() > kMaxHeaderLines + 1)
    throw THttpProtocolError("Too many response header lines");

  const int code = ParseStatusLine(lines.front());
  if (code < 0) throw THttpProtocolError("Malformed status line");

  has_length_ = false;
  announced_size_ = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    if ((line[0] == ' ' || line[0] == '\t') && !headers_.empty()) {
      headers_.back().second += " " + std::string(Trim(line));  // folded continuation
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) throw THttpProtocolError("Malformed header line");
    headers_.emplace_back(std::string(Trim(std::string_view(line).substr(0, colon))),
                          std::string(Trim(std::string_view(line).substr(colon + 1))));
  }
  for (const auto& [name, value] : headers_) {
    if (EqualsNoCase(name, "Transfer-Encoding") && !EqualsNoCase(value, "identity"))
      throw THttpProtocolError("Unsupported transfer coding: " + value);
    if (EqualsNoCase(name, "Content-Length")) {
      int64_t length = 0;
      try {
        length = ParseUnsignedDecimal64(value);
      } catch (const std::runtime_error&) {
        throw THttpProtocolError("Malformed Content-Length: " + value);
      }
      if (has_length_ && length != announced_size_)
        throw THttpProtocolError("Conflicting Content-Length headers");
      announced_size_ = length;
      has_length_ = true;
    }
  }
  // Only an answer that reads completely has a status.
  status_code_ = code;
}

void THttpClient::DeliverBody(TSocket& socket, std::string pending) {
  // Each piece is announced before it joins the body buffer, so the hook always finds the
  // pieces received before it, and the last piece is left for the caller to take after
  // the request.
  int64_t remaining = has_length_ ? announced_size_ : INT64_MAX;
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
    const size_t got = socket.Receive(area.data(), want, TimeoutMs);
    if (got == 0) break;  // the connection ended: a short body, if a length was announced
    hand_over(area, got);
  }
}

}  // namespace quor
