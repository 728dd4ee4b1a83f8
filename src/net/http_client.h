#pragma once
// The download worker's HTTP/1.1 client: one GET per object. It hands the body over in
// pieces of at most 64 KiB through Body() and calls OnStatus at every socket event
// (ReadCount after every successful receive), so the caller can move the data on and stop
// the transfer (Stop(), safe from any thread).
//
// Without a session, Get runs the request on the caller's thread over a connection of its
// own. With one, the request is handed to the session (Submit), which runs it on the
// thread that serves its connection once it has a place and its turn (see THttpSession):
// the hooks run there, and the caller learns of the end through a callback; Get then
// waits for it. The session shares few connections between the requests of a run; a kept
// connection the server has closed meanwhile is replaced without a word; a server that
// speaks only HTTP/1.0, or closes after each answer, gets a connection per request as
// before. https:// addresses go over TLS; with a session, a server that agrees to HTTP/2
// there answers as a stream of one shared connection (see THttpSession), with the same
// hooks, bounds and failures as over HTTP/1.1.
//
// What it accepts is bounded (see http_response_head.h for the head), and so is its time:
// every wait by TimeoutMs, the whole request by DeadlineMs, the interim answers before the
// real one by kMaxInterimAnswers. Anything it cannot parse (or a transfer coding it does
// not speak) ends the request with a failure.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_response_head.h"
#include "net/http_session.h"
#include "net/http_url.h"
#include "net/net_socket.h"
#include "net/speed_floor.h"
#include "net/tls_channel.h"
#include "net/user_agent.h"
#include "shell/stream.h"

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

class THttpClient final : private THttpSession::TRequest, private THttp2Stream {
 public:
  THttpClient() = default;
  ~THttpClient() = default;
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  static constexpr size_t kPieceSize = 65536;
  // The most one receive takes from the socket; it is handed over in pieces. Large receives
  // cost the kernel far less per byte (fewer calls and acknowledgements) than piece-sized
  // ones (bench/download_bench).
  static constexpr size_t kReceiveSize = size_t{1} << 20;
  // The first receive of a client is this large; each that fills its area doubles the
  // next, up to kReceiveSize. A small archive or a stopped transfer then never pays for
  // a megabyte of fresh memory.
  static constexpr size_t kFirstReceiveSize = size_t{64} << 10;
  // "100 Continue" and the like before the real answer; a server that sends more is
  // stalling.
  static constexpr int kMaxInterimAnswers = 8;
  static constexpr int kNoStatus = 500;

  // Every request the updater makes names it so, the news pane's too.
  std::string UserAgent = kProductAgent;
  // Above 0: asks for the resource from this byte on ("Range: bytes=N-").
  int64_t RangeStart = 0;
  // The date of the copy the caller holds, as an HTTP date: sent as "If-Modified-Since",
  // so a server that keeps to it answers 304 without a body. Empty: not sent.
  std::string IfModifiedSince;
  // Asks for the body in gzip ("Accept-Encoding: gzip"); the client hands it over as it
  // comes, the caller inflates it (the answer's Content-Encoding says whether it is).
  bool AcceptGzip = false;
  // Every wait on the network.
  int TimeoutMs = 90000;
  // The whole request, from connecting to the last body byte; 0: no bound but TimeoutMs.
  int DeadlineMs = 0;
  // Kernel socket buffers; 0 leaves the system's own sizing.
  int SocketBufferSize = 0;
  std::function<void(THttpStatusReason)> OnStatus;
  // Connections to keep and take, the proxy, the speed limit; none: a direct connection
  // of its own, closed after the request.
  THttpSession* Session = nullptr;
  // The answer is expected to be short: the request may be written on a kept connection
  // while earlier answers are still arriving on it (see THttpSession; the session never
  // lets it through a proxy that reads the requests itself).
  bool MayWaitBehind = false;
  // The slowest pace the answer may keep, from the request's turn on; none: only
  // TimeoutMs bounds a slow source.
  std::optional<TSpeedFloor> SpeedFloor;

  // Sends "GET" for the (already encoded) address and reads the response. False when the
  // request could not be completed: LastError() says why (for a certificate fault, which
  // one). Throws what a hook threw.
  bool Get(const std::string& url);
  // With a Session: hands the request over and returns; `ended` is called once it is over,
  // on the session's thread that ended it (or before Submit returns), and Outcome() then
  // tells what Get would have returned. The hooks run on the session's threads meanwhile.
  void Submit(const std::string& url, std::function<void()> ended);
  // After `ended`: true when the request was completed; rethrows what a hook threw.
  bool Outcome();

  // The exact request bytes for an address: one request line, header lines and the empty
  // line that ends them. Empty when the address is not usable or would not give exactly
  // that (a blank or control byte in the target, a host that is not a plain host name or
  // address literal, a line break in UserAgent or IfModifiedSince).
  std::string BuildRequest(const std::string& url) const;

  // 500 until a status line has been read.
  int StatusCode() const { return status_code_; }
  // The value of a response header (name compared without case), blanks trimmed;
  // empty when absent.
  std::string Header(std::string_view name) const { return head_.Header(name); }
  const std::vector<std::pair<std::string, std::string>>& Headers() const { return head_.Headers; }
  // Content-Length of the response (at most kMaxContentLength), 0 when it has none; for a
  // chunked answer 0 until its last chunk has been read, then the length of the whole.
  int64_t AnnouncedSize() const { return head_.ContentLength; }
  // Body bytes not yet taken by the caller (at most one piece).
  THttpBody& Body() { return body_; }
  const std::string& LastError() const { return last_error_; }

  // Makes the current and every later socket operation fail; a request that waits in the
  // session for its place or its turn ends at once.
  void Stop();
  // What kind of failure ended the last request (Get returned false), when it was the
  // network's: TNetFault::Other too for an address that is not one and for a malformed
  // answer (Malformed()). With TNetFault::Insecure, TlsFault() says why.
  TNetFault Fault() const { return fault_; }
  TTlsFault TlsFault() const { return tls_fault_; }
  // The address was not one this client can request.
  bool NotAnAddress() const { return not_an_address_; }
  // The last request failed on an answer it could not read (its head, or a chunked body):
  // nothing of it can be trusted.
  bool Malformed() const { return malformed_; }
  // Whether the last request took a kept connection rather than opening one.
  bool ReusedConnection() const { return reused_; }
  // Whether it was written ahead of an earlier answer on its connection (pipelined).
  bool WrittenAhead() const { return written_ahead_; }

  // A chunk-size line longer than this is refused (extensions included).
  static constexpr size_t kMaxChunkLine = 4096;

 private:
  class TStaleConnection;
  // What the session asks of a request handed over (THttpSession::TRequest).
  const std::string& Url() const override { return url_; }
  const THttpUrl& Parsed() const override { return parsed_; }
  bool ShortAnswer() const override { return MayWaitBehind; }
  std::optional<std::chrono::steady_clock::time_point> Deadline() const override {
    return deadline_;
  }
  bool Stopped() const override { return stopped_; }
  std::string Prepare(const std::optional<TProxy>& proxy) override;
  THttpSession::TTurnEnd Serve(THttpSession::TTurn& turn) noexcept override;
  void Ended(std::exception_ptr failure) noexcept override;
  THttpFields StreamFields() const override;
  THttp2Stream& Stream() override { return *this; }
  int IdleTimeoutMs() const override { return TimeoutMs; }
  void StreamEnded(std::exception_ptr failure) noexcept override;
  // The answer as a stream of an HTTP/2 connection (THttp2Stream).
  void OnHead(int status, const THttpFields& fields) override;
  void OnData(const uint8_t* data, size_t size) override;

  // Clears what the last request left; false when `url` is not an address to request.
  bool Begin(const std::string& url);
  // Records why the request failed (a network, TLS or protocol failure), or else keeps
  // the failure for Outcome to rethrow.
  void RecordFailure(std::exception_ptr failure);
  std::unique_ptr<TNetChannel> Open(const THttpUrl& url, const std::optional<TProxy>& proxy);
  std::string BuildRequest(const THttpUrl& parsed, const std::optional<TProxy>& proxy) const;
  // Writes `requests` (the line's not yet written, perhaps none) and reads this request's
  // answer, starting with `pending` (received past the answers before it). True when the
  // connection can carry another request; what came past the answer is in leftover_.
  bool Exchange(TNetChannel& channel, const std::string& requests, std::string& pending,
                bool reused, int ahead_answer_wait_ms = 0);
  // Receives into `buffer`, within the speed limit when one is set.
  size_t ReceiveLimited(TNetChannel& channel, void* buffer, size_t size);
  // Reads one line (without its line break) from `pending`, receiving more as needed.
  std::string ReadLine(TNetChannel& channel, std::string& pending, size_t limit);
  void DeliverChunked(TNetChannel& channel, std::string pending);
  void SetStopper(std::optional<TSocketStopper> stopper);

  void Status(THttpStatusReason reason) {
    if (OnStatus) OnStatus(reason);
  }
  // The time-out for the next wait: TimeoutMs, or less when the deadline is nearer.
  // Throws when the deadline has passed.
  int WaitMs() const;
  // True when the answer was read to its end and allows another on the connection.
  bool ReadResponse(TNetChannel& channel, std::string pending);
  // Reads until the header block is complete; returns it and leaves the bytes after it in
  // `pending`.
  std::string ReadHeaderBlock(TNetChannel& channel, std::string& pending);
  // Hands over `size` bytes of `area` as pieces.
  void HandOver(const std::vector<uint8_t>& area, size_t size);
  // The next receive area, holding at least `size` bytes.
  std::vector<uint8_t>& NextArea(size_t size);
  // Hands over the `size` bytes of `pending` at the front that belong to the body.
  void HandOverPending(const std::string& pending, size_t size);
  // One receive of at most `remaining` body bytes, handed over; 0 when the connection
  // ended.
  size_t ReceiveBody(TNetChannel& channel, int64_t remaining);
  bool DeliverBody(TNetChannel& channel, std::string pending);

  int status_code_ = kNoStatus;
  THttpResponseHead head_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  THttpBody body_;
  // Two receive areas, used in turn: the body may still show the last piece of one while
  // the next receive goes into the other.
  std::vector<uint8_t> receive_[2];
  std::string last_error_;
  std::string leftover_;  // received past the last answer
  // The request under way: its address, and the proxy it goes through.
  std::string url_;
  THttpUrl parsed_;
  std::optional<TProxy> proxy_;
  bool completed_ = false;     // what Get returns
  int64_t stream_bytes_ = 0;   // body bytes of an HTTP/2 answer so far
  std::exception_ptr thrown_;  // what a hook threw
  std::function<void()> ended_;

  size_t turn_ = 0;                          // the receive area used next
  size_t receive_size_ = kFirstReceiveSize;  // the most the next receive takes
  bool response_started_ = false;            // a byte of the answer has arrived
  bool body_whole_ = false;                  // the body ended where the head said
  // Written ahead of an earlier answer: the most its answer may take to start (0: no
  // bound but TimeoutMs), and whether it did not start within that.
  int ahead_answer_wait_ms_ = 0;
  bool ahead_unanswered_ = false;
  bool reused_ = false;
  bool written_ahead_ = false;
  std::shared_ptr<TRateLimit> limit_;            // the session's, taken when the request starts
  std::optional<TSpeedFloorWatch> floor_watch_;  // SpeedFloor's, while the answer is read
  bool malformed_ = false;
  bool not_an_address_ = false;
  TNetFault fault_ = TNetFault::Other;
  TTlsFault tls_fault_ = TTlsFault::Handshake;

  std::mutex stop_mutex_;
  std::condition_variable stop_wake_;      // cuts short a wait for the speed limit
  std::optional<TSocketStopper> stopper_;  // stops the connection of the request in progress
  std::atomic<bool> stopped_{false};
};

}  // namespace quor
