#include "net/http_client.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "net/http_url.h"
#include "net/proxy_route.h"
#include "net/tls_channel.h"
#include "shell/text_utils.h"
#include "trust/base64.h"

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

// A kept connection that the server closed before answering: the request goes again on a
// new one.
class THttpClient::TStaleConnection : public std::runtime_error {
 public:
  TStaleConnection() : std::runtime_error("connection closed while idle") {}
};

std::string THttpClient::BuildRequest(const std::string& url) const {
  THttpUrl parsed;
  if (!ParseHttpUrl(url, parsed)) return {};
  return BuildRequest(parsed, std::nullopt);
}

std::string THttpClient::BuildRequest(const THttpUrl& parsed,
                                      const std::optional<TProxy>& proxy) const {
  if (!std::all_of(parsed.Target.begin(), parsed.Target.end(), IsRequestTargetByte) ||
      !IsPlainHost(parsed.Host) || !IsPrintableText(UserAgent) || !IsPrintableText(IfModifiedSince))
    return {};
  // Through a proxy a plain request names the whole address; a tunnelled one does not,
  // the proxy only carries its bytes.
  const bool absolute = proxy && !parsed.Tls;
  std::string request = "GET " + (absolute ? "http://" + HostAndPort(parsed) : std::string()) +
                        parsed.Target + " HTTP/1.1\r\n";
  request += "Host: " + HostAndPort(parsed) + "\r\n";
  if (parsed.HasCredentials)
    request += "Authorization: Basic " + ToBase64(parsed.User + ":" + parsed.Password) + "\r\n";
  if (absolute) request += ProxyAuthorizationLine(*proxy);
  request += "Keep-Alive: 300\r\n";
  request += "Connection: keep-alive\r\n";
  if (RangeStart > 0) request += "Range: bytes=" + std::to_string(RangeStart) + "-\r\n";
  if (!IfModifiedSince.empty()) request += "If-Modified-Since: " + IfModifiedSince + "\r\n";
  if (AcceptGzip) request += "Accept-Encoding: gzip\r\n";
  request += "User-Agent: " + UserAgent + "\r\n";
  request += "\r\n";
  return request;
}

int THttpClient::WaitMs() const {
  const int timeout = !response_started_ && ahead_answer_wait_ms_ > 0
                          ? std::min(TimeoutMs, ahead_answer_wait_ms_)
                          : TimeoutMs;
  if (!deadline_) return timeout;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) throw TSocketError("deadline passed", TNetFault::TimedOut);
  return static_cast<int>(std::min<int64_t>(timeout, left.count()));
}

void THttpClient::SetStopper(std::optional<TSocketStopper> stopper) {
  std::lock_guard lock(stop_mutex_);
  stopper_ = std::move(stopper);
  if (stopped_ && stopper_) stopper_->Stop();
}

bool THttpClient::Begin(const std::string& url) {
  status_code_ = kNoStatus;
  head_ = THttpResponseHead();
  body_.Clear();
  last_error_.clear();
  malformed_ = false;
  not_an_address_ = false;
  fault_ = TNetFault::Other;
  tls_fault_ = TTlsFault::Handshake;
  reused_ = false;
  written_ahead_ = false;
  leftover_.clear();
  completed_ = false;
  stream_bytes_ = 0;
  thrown_ = nullptr;
  proxy_.reset();
  limit_ = Session ? Session->Limit() : nullptr;
  deadline_.reset();
  if (DeadlineMs > 0)
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(DeadlineMs);
  std::string why;
  if (!ParseHttpUrl(url, parsed_, &why) || BuildRequest(parsed_, std::nullopt).empty()) {
    last_error_ = (why.empty() ? "Not an http:// or https:// address" : why) + ": " + url;
    not_an_address_ = true;
    return false;
  }
  url_ = url;
  return true;
}

void THttpClient::RecordFailure(std::exception_ptr failure) {
  completed_ = false;
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const TTlsError& error) {
    fault_ = TNetFault::Insecure;
    tls_fault_ = error.Reason();
    last_error_ = error.what();
  } catch (const TSocketError& error) {
    fault_ = error.Fault();
    // A wait cut short by the deadline fails as a time-out; say which bound it was.
    if (!stopped_ && deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
      last_error_ = "Request not completed within " + std::to_string(DeadlineMs) + " ms";
      fault_ = TNetFault::TimedOut;
    } else {
      last_error_ = error.what();
    }
  } catch (const THttpProtocolError& error) {
    malformed_ = true;
    last_error_ = error.what();
  } catch (...) {
    thrown_ = std::current_exception();
  }
}

bool THttpClient::Get(const std::string& url) {
  if (Session) {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    Submit(url, [&] {
      std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    });
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return ended; });
    return Outcome();
  }
  if (!Begin(url)) return false;
  struct TForget {
    THttpClient& client;
    ~TForget() { client.SetStopper(std::nullopt); }
  } forget{*this};
  try {
    // Without a session the request goes straight to the server.
    const std::unique_ptr<TNetChannel> channel = Open(parsed_, std::nullopt);
    std::string pending;
    Exchange(*channel, BuildRequest(parsed_, std::nullopt), pending, false);
    SetStopper(std::nullopt);
    completed_ = true;
  } catch (const std::exception&) {
    RecordFailure(std::current_exception());
  }
  if (completed_) Status(THttpStatusReason::Closed);
  return Outcome();
}

void THttpClient::Submit(const std::string& url, std::function<void()> ended) {
  ended_ = std::move(ended);
  if (!Begin(url)) {
    Ended(nullptr);
    return;
  }
  Session->Submit(*this);
}

bool THttpClient::Outcome() {
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  return completed_;
}

std::string THttpClient::Prepare(const std::optional<TProxy>& proxy) {
  proxy_ = proxy;
  return BuildRequest(parsed_, proxy);
}

THttpSession::TTurnEnd THttpClient::Serve(THttpSession::TTurn& turn) noexcept {
  THttpSession::TTurnEnd end;
  try {
    if (turn.Opens()) turn.Opened(Open(parsed_, proxy_), TimeoutMs);
    if (turn.Multiplexed()) {
      // Its streams are stopped one by one, never through the connection's socket.
      SetStopper(std::nullopt);
      end.Kind = THttpSession::TTurnEnd::TKind::Multiplexed;
      return end;
    }
    THttpSession::TWork work = turn.Take();
    reused_ = work.Reused;
    written_ahead_ = work.Ahead;
    SetStopper(work.Channel->Socket().Stopper());
    try {
      const bool keep =
          Exchange(*work.Channel, work.Unsent, work.Pending, reused_, work.AheadAnswerWaitMs);
      SetStopper(std::nullopt);
      completed_ = true;
      end.Kind = THttpSession::TTurnEnd::TKind::Answered;
      end.Keep = keep && !stopped_;
      // A stray empty line after the answer is no sign of anything not asked for.
      DropLeadingEmptyLines(leftover_, kMaxEmptyLinesBeforeStatus);
      end.Leftover = std::move(leftover_);
      end.Pipelining = head_.Http11 && head_.KeepAlive;
      end.Whole = body_whole_;
    } catch (const TStaleConnection&) {
      // Goes again on another connection: nothing of this answer was read.
      SetStopper(std::nullopt);
      end.Kind = THttpSession::TTurnEnd::TKind::Stale;
      end.AheadUnanswered = ahead_unanswered_;
      return end;
    }
  } catch (...) {
    SetStopper(std::nullopt);
    RecordFailure(std::current_exception());
    return {};
  }
  try {
    Status(THttpStatusReason::Closed);
  } catch (...) {
    thrown_ = std::current_exception();
  }
  return end;
}

void THttpClient::Ended(std::exception_ptr failure) noexcept {
  if (failure) RecordFailure(std::move(failure));
  SetStopper(std::nullopt);
  // The caller may destroy this client as soon as it learns of the end.
  const std::function<void()> ended = std::move(ended_);
  ended();
}

std::unique_ptr<TNetChannel> THttpClient::Open(const THttpUrl& url,
                                               const std::optional<TProxy>& proxy) {
  TSocket socket;
  SetStopper(socket.Stopper());
  Status(THttpStatusReason::Resolving);
  Status(THttpStatusReason::Connecting);
  if (proxy) {
    socket.Connect(proxy->Host, proxy->Port, WaitMs());
  } else {
    socket.Connect(url.Host, url.Port, WaitMs());
  }
  if (Session) Session->CountOpened();
  if (SocketBufferSize > 0) socket.SetBufferSizes(SocketBufferSize);
  if (proxy && url.Tls) OpenProxyTunnel(socket, *proxy, url.Host, url.Port, WaitMs());
  std::unique_ptr<TNetChannel> channel;
  if (url.Tls) {
    // HTTP/2 needs the session's thread that serves the connection.
    channel = StartTls(std::move(socket), url.Host, WaitMs(), Session != nullptr);
  } else {
    channel = std::make_unique<TPlainChannel>(std::move(socket));
  }
  Status(THttpStatusReason::Connected);
  return channel;
}

THttpFields THttpClient::StreamFields() const {
  // What BuildRequest says over HTTP/1.1, less what only a connection of its own means.
  THttpFields fields = {{":method", "GET"},
                        {":scheme", parsed_.Tls ? "https" : "http"},
                        {":authority", HostAndPort(parsed_)},
                        {":path", parsed_.Target}};
  if (parsed_.HasCredentials)
    fields.emplace_back("authorization",
                        "Basic " + ToBase64(parsed_.User + ":" + parsed_.Password));
  if (RangeStart > 0) fields.emplace_back("range", "bytes=" + std::to_string(RangeStart) + "-");
  fields.emplace_back("user-agent", UserAgent);
  if (!IfModifiedSince.empty()) fields.emplace_back("if-modified-since", IfModifiedSince);
  if (AcceptGzip) fields.emplace_back("accept-encoding", "gzip");
  return fields;
}

void THttpClient::OnHead(int status, const THttpFields& fields) {
  // The fields as a header block, so that the answer is read by the rules of every other:
  // nghttp2 lets no line break or control byte into a field.
  std::string block = "HTTP/1.1 " + std::to_string(status);
  for (const auto& [name, value] : fields) block += "\r\n" + name + ": " + value;
  head_ = ParseHttpResponseHead(block);
  status_code_ = head_.StatusCode;
  response_started_ = true;
  Status(THttpStatusReason::HeadersRead);
}

void THttpClient::OnData(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(kMaxContentLength - stream_bytes_))
    throw THttpProtocolError("Answer too large");
  stream_bytes_ += static_cast<int64_t>(size);
  std::vector<uint8_t>& area = NextArea(size);
  std::memcpy(area.data(), data, size);
  HandOver(area, size);
}

void THttpClient::StreamEnded(std::exception_ptr failure) noexcept {
  if (failure) {
    RecordFailure(std::move(failure));
    return;
  }
  // Without a Content-Length the end of the stream tells the length, as the last chunk does.
  if (!head_.HasLength) {
    head_.ContentLength = stream_bytes_;
    head_.HasLength = true;
  }
  completed_ = true;
  try {
    Status(THttpStatusReason::Closed);
  } catch (...) {
    thrown_ = std::current_exception();
  }
}

bool THttpClient::Exchange(TNetChannel& channel, const std::string& requests, std::string& pending,
                           bool reused, int ahead_answer_wait_ms) {
  response_started_ = !pending.empty();
  body_whole_ = false;
  ahead_answer_wait_ms_ = ahead_answer_wait_ms;
  ahead_unanswered_ = false;
  floor_watch_.reset();
  if (SpeedFloor) floor_watch_.emplace(*SpeedFloor);
  try {
    if (!requests.empty()) channel.SendAll(requests.data(), requests.size(), WaitMs());
    Status(THttpStatusReason::Sent);
    return ReadResponse(channel, std::move(pending));
  } catch (const TTooSlowError&) {
    throw;  // the source's pace, not a connection closed while idle
  } catch (const TSocketError& error) {
    // A kept connection that fails before the first byte of the answer was most likely
    // closed by the server while it was idle: nothing of this request was lost. So was
    // one written ahead whose answer never started: the server dropped it.
    if (reused && !response_started_ && !stopped_ &&
        !(deadline_ && std::chrono::steady_clock::now() >= *deadline_)) {
      ahead_unanswered_ = ahead_answer_wait_ms_ > 0 && error.Fault() == TNetFault::TimedOut;
      throw TStaleConnection();
    }
    throw;
  } catch (const THttpProtocolError&) {
    if (reused && !response_started_ && !stopped_) throw TStaleConnection();
    throw;
  }
}

void THttpClient::Stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopped_ = true;
    if (stopper_) stopper_->Stop();
    stop_wake_.notify_all();
  }
  // A request waiting for a place or its turn ends at once.
  if (Session) Session->Stop(*this);
}

bool THttpClient::ReadResponse(TNetChannel& channel, std::string pending) {
  for (int interim = 0;; ++interim) {
    THttpResponseHead head = ParseHttpResponseHead(ReadHeaderBlock(channel, pending));
    if (!head.IsInterim()) {
      // Only an answer that reads completely has a status.
      head_ = std::move(head);
      status_code_ = head_.StatusCode;
      break;
    }
    if (interim == kMaxInterimAnswers) throw THttpProtocolError("Too many interim answers");
  }
  Status(THttpStatusReason::HeadersRead);
  if (head_.Chunked) {
    DeliverChunked(channel, std::move(pending));
    body_whole_ = true;
  } else {
    body_whole_ = DeliverBody(channel, std::move(pending));
  }
  return body_whole_ && head_.KeepAlive && !stopped_;
}

std::string THttpClient::ReadHeaderBlock(TNetChannel& channel, std::string& pending) {
  char buffer[16384];
  size_t empty_lines = 0;
  for (;;) {
    // Empty lines before the status line are skipped, a few of them.
    empty_lines += DropLeadingEmptyLines(pending, kMaxEmptyLinesBeforeStatus + 1 - empty_lines);
    if (empty_lines > kMaxEmptyLinesBeforeStatus)
      throw THttpProtocolError("Too many empty lines before the status line");
    if (const auto end = FindHttpHeaderEnd(pending)) {
      std::string block = pending.substr(0, end->first);
      pending.erase(0, end->first + end->second);
      return block;
    }
    if (pending.size() > kMaxHttpHeaderBlock) throw THttpProtocolError("Response header too large");
    const size_t got = ReceiveLimited(channel, buffer, sizeof buffer);
    if (got == 0) throw THttpProtocolError("Connection closed before the response header ended");
    response_started_ = true;
    pending.append(buffer, got);
    Status(THttpStatusReason::ReadCount);
  }
}

size_t THttpClient::ReceiveLimited(TNetChannel& channel, void* buffer, size_t size) {
  const auto receive = [&](size_t most) {
    if (floor_watch_) floor_watch_->Check();
    const size_t got = channel.Receive(buffer, most, WaitMs());
    if (floor_watch_) floor_watch_->Received(got);
    return got;
  };
  const std::shared_ptr<TRateLimit>& limit = limit_;
  if (!limit) return receive(size);
  for (;;) {
    const TRateLimit::TGrant grant = limit->Take(size);
    if (grant.Bytes > 0) {
      size_t got = 0;
      try {
        got = receive(grant.Bytes);
      } catch (...) {
        limit->GiveBack(grant.Bytes);
        throw;
      }
      limit->GiveBack(grant.Bytes - got);
      return got;
    }
    // The wait for the limit counts against the deadline like any other, but not against
    // the speed floor: the limit is the player's choice, not the source's pace.
    const auto wait =
        std::min<std::chrono::milliseconds>(grant.Wait, std::chrono::milliseconds(WaitMs()));
    if (floor_watch_) floor_watch_->Paused();
    std::unique_lock lock(stop_mutex_);
    const bool stopped = stop_wake_.wait_for(lock, wait, [&] { return stopped_.load(); });
    lock.unlock();
    if (floor_watch_) floor_watch_->Resumed();
    if (stopped) throw TSocketError("receive: stopped", TNetFault::Stopped);
  }
}

void THttpClient::HandOver(const std::vector<uint8_t>& area, size_t size) {
  // Each piece is announced before it joins the body buffer, so the hook always finds the
  // pieces received before it, and the last piece is left for the caller to take after
  // the request.
  for (size_t offset = 0; offset < size; offset += kPieceSize) {
    const size_t piece = std::min(kPieceSize, size - offset);
    Status(THttpStatusReason::ReadCount);
    if (stopped_) throw TSocketError("receive: stopped", TNetFault::Stopped);
    body_.TakePiece(area, area.data() + offset, piece);
  }
}

std::vector<uint8_t>& THttpClient::NextArea(size_t size) {
  std::vector<uint8_t>& area = receive_[turn_];
  turn_ ^= 1;
  body_.OwnIfIn(area);
  if (area.size() < size) area.resize(size);
  return area;
}

void THttpClient::HandOverPending(const std::string& pending, size_t size) {
  if (size == 0) return;
  std::vector<uint8_t>& area = NextArea(size);
  std::memcpy(area.data(), pending.data(), size);
  HandOver(area, size);
}

size_t THttpClient::ReceiveBody(TNetChannel& channel, int64_t remaining) {
  const size_t want =
      static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(receive_size_)));
  std::vector<uint8_t>& area = NextArea(want);
  const size_t got = ReceiveLimited(channel, area.data(), want);
  if (got == receive_size_) receive_size_ = std::min(receive_size_ * 2, kReceiveSize);
  HandOver(area, got);
  return got;
}

bool THttpClient::DeliverBody(TNetChannel& channel, std::string pending) {
  int64_t remaining = head_.HasLength ? head_.ContentLength : INT64_MAX;
  const size_t arrived =
      static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(pending.size())));
  HandOverPending(pending, arrived);
  remaining -= static_cast<int64_t>(arrived);
  // Bytes beyond the body: the next answer on the connection, or something not asked for.
  leftover_ = pending.substr(arrived);
  while (remaining > 0) {
    const size_t got = ReceiveBody(channel, remaining);
    if (got == 0) return false;  // the connection ended: a short body, if a length was announced
    remaining -= static_cast<int64_t>(got);
  }
  return true;
}

std::string THttpClient::ReadLine(TNetChannel& channel, std::string& pending, size_t limit) {
  char buffer[4096];
  for (;;) {
    const size_t end = pending.find('\n');
    if (end != std::string::npos) {
      if (end > limit) break;
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (pending.size() > limit) break;
    const size_t got = ReceiveLimited(channel, buffer, sizeof buffer);
    if (got == 0)
      throw TSocketError("receive: connection closed inside a chunked answer", TNetFault::Cut);
    pending.append(buffer, got);
  }
  throw THttpProtocolError("Chunk line too long");
}

void THttpClient::DeliverChunked(TNetChannel& channel, std::string pending) {
  int64_t total = 0;
  for (;;) {
    const std::string line = ReadLine(channel, pending, kMaxChunkLine);
    // The size in hex, then perhaps extensions after ';', which mean nothing here.
    const std::string_view size_text =
        StripAsciiWhitespace(std::string_view(line).substr(0, line.find(';')));
    if (size_text.empty() || size_text.size() > 15 ||
        size_text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
      throw THttpProtocolError("Malformed chunk size");
    const int64_t size = std::stoll(std::string(size_text), nullptr, 16);
    if (size > kMaxContentLength - total) throw THttpProtocolError("Chunked answer too large");
    if (size == 0) break;
    int64_t remaining = size;
    const size_t arrived =
        static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(pending.size())));
    HandOverPending(pending, arrived);
    pending.erase(0, arrived);
    remaining -= static_cast<int64_t>(arrived);
    while (remaining > 0) {
      const size_t got = ReceiveBody(channel, remaining);
      if (got == 0)
        throw TSocketError("receive: connection closed inside a chunked answer", TNetFault::Cut);
      remaining -= static_cast<int64_t>(got);
    }
    total += size;
    if (!ReadLine(channel, pending, 2).empty()) throw THttpProtocolError("Malformed chunk end");
  }
  // Trailer fields, bounded like a header block; their content is not used.
  size_t trailer = 0;
  for (size_t lines = 0;; ++lines) {
    const std::string line = ReadLine(channel, pending, kMaxHttpHeaderLine);
    if (line.empty()) break;
    trailer += line.size();
    if (trailer > kMaxHttpHeaderBlock || lines == kMaxHttpHeaderLines)
      throw THttpProtocolError("Chunked trailer too large");
  }
  // Only now is the length known; the answer counts as complete.
  head_.ContentLength = total;
  head_.HasLength = true;
  leftover_ = std::move(pending);
}

}  // namespace quor
