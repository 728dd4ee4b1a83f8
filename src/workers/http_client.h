#pragma once
// The download worker's HTTP/1.0 client: one GET per object, blocking, on the worker's
// thread. It hands the body over in pieces of at most 64 KiB through Body() and calls
// OnStatus at every socket event (ReadCount after every successful receive), so the caller
// can move the data on and stop the transfer (Stop(), safe from any thread).
//
// What it accepts is bounded (see http_response_head.h for the head), and so is its time:
// every wait by TimeoutMs, the whole request by DeadlineMs, the interim answers before the
// real one by kMaxInterimAnswers. Anything it cannot parse (or a transfer coding it does
// not speak) ends the request with a failure.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/stream.h"
#include "workers/http_response_head.h"
#include "workers/net_socket.h"

namespace quor {

// The client's body buffer: an in-memory stream of the body bytes received and not yet
// taken. While it is empty, an arriving piece is not copied in: the buffer shows it where
// the client received it, and copies it into storage of its own only when it is written
// to or grown, or when the client is about to receive into that memory again. On the
// worker's path (take every piece, empty the buffer) each body byte is thus copied once in
// user space, from the socket.
class THttpBody final : public TStream {
 public:
  THttpBody() = default;
  // A copy could outlive the client memory it shows.
  THttpBody(const THttpBody&) = delete;
  THttpBody& operator=(const THttpBody&) = delete;

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override;
  int64_t Size() const override { return static_cast<int64_t>(size_); }
  void SetSize(int64_t size) override;

  const uint8_t* Data() const { return shown_ ? shown_ : storage_.data(); }
  std::string_view View() const { return {reinterpret_cast<const char*>(Data()), size_}; }

 private:
  friend class THttpClient;
  // Appends `size` bytes that lie in `owner` and stay unchanged until OwnIfIn(owner).
  void TakePiece(const std::vector<uint8_t>& owner, const uint8_t* data, size_t size);
  // The client will overwrite `owner`: shown bytes in it are copied into own storage.
  void OwnIfIn(const std::vector<uint8_t>& owner);
  void Own();
  // Sets the logical size; bytes that come into view read as zero.
  void Resize(size_t size);

  std::vector<uint8_t> storage_;    // may be longer than size_: the rest is spare room
  const uint8_t* shown_ = nullptr;  // when set, the content lies there instead
  const std::vector<uint8_t>* shown_owner_ = nullptr;
  size_t size_ = 0;
  int64_t position_ = 0;
};

// HeadersRead comes once the status line and headers of the final answer are parsed.
enum class THttpStatusReason {
  Resolving,
  Connecting,
  Connected,
  Sent,
  ReadCount,
  HeadersRead,
  Closed
};

class THttpClient {
 public:
  static constexpr size_t kPieceSize = 65536;
  // The most one receive takes from the socket; it is handed over in pieces. Large receives
  // cost the kernel far less per byte (fewer calls and acknowledgements) than piece-sized
  // ones (bench/download_bench).
  static constexpr size_t kReceiveSize = size_t{1} << 20;
  // "100 Continue" and the like before the real answer; a server that sends more is
  // stalling.
  static constexpr int kMaxInterimAnswers = 8;
  static constexpr int kNoStatus = 500;

  // Every request the updater makes names it so, the news pane's too.
  static constexpr const char* kProductAgent = "QuorUpdater/1.0";
  std::string UserAgent = kProductAgent;
  // Above 0: asks for the resource from this byte on ("Range: bytes=N-").
  int64_t RangeStart = 0;
  // Every wait on the network.
  int TimeoutMs = 90000;
  // The whole request, from connecting to the last body byte; 0: no bound but TimeoutMs.
  int DeadlineMs = 0;
  // Kernel socket buffers; 0 leaves the system's own sizing.
  int SocketBufferSize = 0;
  std::function<void(THttpStatusReason)> OnStatus;

  // Sends "GET" for the (already encoded) address and reads the response. False when the
  // request could not be completed: LastError() says why.
  bool Get(const std::string& url);

  // The exact request bytes for an address: one request line, header lines and the empty
  // line that ends them. Empty when the address is not usable or would not give exactly
  // that (a blank or control byte in the target, a host that is not a plain host name or
  // address literal, a line break in UserAgent).
  std::string BuildRequest(const std::string& url) const;

  // 500 until a status line has been read.
  int StatusCode() const { return status_code_; }
  // The value of a response header (name compared without case), blanks trimmed;
  // empty when absent.
  std::string Header(std::string_view name) const { return head_.Header(name); }
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return head_.Headers; }
  // Content-Length of the response (at most kMaxContentLength), 0 when it has none.
  int64_t AnnouncedSize() const { return head_.ContentLength; }
  // Body bytes not yet taken by the caller (at most one piece).
  THttpBody& Body() { return body_; }
  const std::string& LastError() const { return last_error_; }

  // Makes the current and every later socket operation fail.
  void Stop();

 private:
  void Status(THttpStatusReason reason) {
    if (OnStatus) OnStatus(reason);
  }
  // The time-out for the next wait: TimeoutMs, or less when the deadline is nearer.
  // Throws when the deadline has passed.
  int WaitMs() const;
  void ReadResponse(TSocket& socket);
  // Reads until the header block is complete; returns it and leaves the bytes after it in
  // `pending`.
  std::string ReadHeaderBlock(TSocket& socket, std::string& pending);
  void DeliverBody(TSocket& socket, std::string pending);

  int status_code_ = kNoStatus;
  THttpResponseHead head_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  THttpBody body_;
  // Two receive areas, used in turn: the body may still show the last piece of one while
  // the next receive goes into the other.
  std::vector<uint8_t> receive_[2];
  std::string last_error_;

  std::mutex socket_mutex_;
  TSocket* socket_ = nullptr;  // the socket of the request in progress
  std::atomic<bool> stopped_{false};
};

}  // namespace quor
