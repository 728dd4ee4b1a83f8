#pragma once
// The download worker's HTTP/1.0 client: one GET per object, blocking, on the worker's
// thread. It hands the body over in pieces of at most 64 KiB through Body() and calls
// OnStatus at every socket event (ReadCount after every successful receive), so the caller
// can move the data on and stop the transfer (Stop(), safe from any thread).
//
// What it accepts is bounded: header lines up to 8 KiB, a header block up to 64 KiB and
// 100 lines, Content-Length of digits only without overflow. Anything it cannot parse
// (or a transfer coding it does not speak) ends the request with a failure.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/stream.h"
#include "workers/net_socket.h"

namespace quor {

// The client's body buffer: an in-memory stream of the body bytes received and not yet
// taken. A piece that arrives while the buffer is empty takes the buffer's storage over
// instead of being copied into it, so on the worker's path every body byte is copied once
// in user space, from the socket into the buffer.
class THttpBody final : public TStream {
 public:
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override;
  int64_t Size() const override { return static_cast<int64_t>(size_); }
  void SetSize(int64_t size) override;

  const uint8_t* Data() const { return storage_.data(); }
  std::string_view View() const { return {reinterpret_cast<const char*>(storage_.data()), size_}; }

 private:
  friend class THttpClient;
  // Appends the first `size` bytes of `piece`. When the buffer is empty the two swap
  // storage; `piece` then holds the old storage, whose content does not matter.
  void TakePiece(std::vector<uint8_t>& piece, size_t size);
  // Sets the logical size; bytes that come into view read as zero.
  void Resize(size_t size);

  std::vector<uint8_t> storage_;  // may be longer than size_: the rest is spare room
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
  static constexpr size_t kMaxHeaderLine = 8192;
  static constexpr size_t kMaxHeaderBlock = 65536;
  static constexpr size_t kMaxHeaderLines = 100;
  static constexpr int kNoStatus = 500;

  std::string UserAgent = "QuorUpdater/1.0";
  // Above 0: asks for the resource from this byte on ("Range: bytes=N-").
  int64_t RangeStart = 0;
  // Every wait on the network.
  int TimeoutMs = 90000;
  // Kernel socket buffers; 0 leaves the system's own sizing.
  int SocketBufferSize = 0;
  std::function<void(THttpStatusReason)> OnStatus;

  // Sends "GET" for the (already encoded) address and reads the response. False when the
  // request could not be completed: LastError() says why.
  bool Get(const std::string& url);

  // The exact request bytes for an address; empty when the address is not usable.
  std::string BuildRequest(const std::string& url) const;

  // 500 until a status line has been read.
  int StatusCode() const { return status_code_; }
  // The value of a response header (name compared without case), blanks trimmed;
  // empty when absent.
  std::string Header(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return headers_; }
  // Content-Length of the response, 0 when it has none.
  int64_t AnnouncedSize() const { return announced_size_; }
  // Body bytes not yet taken by the caller (at most one piece).
  THttpBody& Body() { return body_; }
  const std::string& LastError() const { return last_error_; }

  // Makes the current and every later socket operation fail.
  void Stop();

 private:
  void Status(THttpStatusReason reason) {
    if (OnStatus) OnStatus(reason);
  }
  void ReadResponse(TSocket& socket);
  // Reads until the header block is complete; returns the bytes after it.
  std::string ReadHeaderBlock(TSocket& socket, std::string& pending);
  void ParseHeaderBlock(const std::string& block);
  void DeliverBody(TSocket& socket, std::string pending);

  int status_code_ = kNoStatus;
  std::vector<std::pair<std::string, std::string>> headers_;
  int64_t announced_size_ = 0;
  bool has_length_ = false;
  THttpBody body_;
  std::string last_error_;

  std::mutex socket_mutex_;
  TSocket* socket_ = nullptr;  // the socket of the request in progress
  std::atomic<bool> stopped_{false};
};

}  // namespace quor
