#pragma once
// One HTTP/2 connection of the client, over a channel whose TLS handshake agreed on it:
// nghttp2 does the framing, this keeps the streams (one GET each) and what the server may
// make the client hold. Only one thread at a time uses a connection (the thread that
// serves it); streams learn of their answer through THttp2Stream, on that thread.
//
// Bounded against a hostile server: the header fields of one answer (kMaxHttpHeaderBlock
// bytes counted as HTTP/2 counts them, kMaxHttpHeaderLines fields, advertised as the
// header list size too), interim answers, the streams open at once (kMaxStreams, no
// pushed streams), and frames that carry no answer (settings, pings, window updates,
// priorities: kMaxIdleFrames in a row end the connection); nghttp2 bounds the acks it
// queues and the settings of one frame. The windows are large (kStreamWindow,
// kConnectionWindow) so that a far server is never held up by them; the client takes
// every byte as it arrives, so they never fill with bytes the client holds.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/net_channel.h"
#include "net/rate_limit.h"

struct nghttp2_session;

namespace quor {

using THttpFields = std::vector<std::pair<std::string, std::string>>;

// What a stream's answer is handed to. Either call may throw: the stream is then reset
// and ends with what it threw.
class THttp2Stream {
 public:
  // The final answer's status and header fields (names in lower case).
  virtual void OnHead(int status, const THttpFields& fields) = 0;
  // The next bytes of its body.
  virtual void OnData(const uint8_t* data, size_t size) = 0;

 protected:
  ~THttp2Stream() = default;
};

// A stream that ended.
struct THttp2Closed {
  THttp2Stream* Stream = nullptr;
  std::exception_ptr Failure;  // none: the answer arrived whole
  // The server did nothing with the request (it refused the stream, or the connection
  // ended before any of its answer): it may go again elsewhere.
  bool Unanswered = false;
};

class THttp2Connection {
 public:
  using TClock = std::chrono::steady_clock;
  static constexpr int32_t kStreamWindow = 16 << 20;
  static constexpr int32_t kConnectionWindow = 64 << 20;
  static constexpr size_t kMaxStreams = 100;
  static constexpr size_t kMaxIdleFrames = 10000;
  static constexpr int kMaxInterimAnswers = 8;
  // The most one receive takes.
  static constexpr size_t kReceiveSize = size_t{256} << 10;

  // Starts the connection (its preface goes out with the first Pump). `channel` may be
  // null for a connection fed by hand (Feed, TakeOutput); `timeout_ms` bounds its sends.
  THttp2Connection(TNetChannel* channel, int timeout_ms);
  ~THttp2Connection();
  THttp2Connection(const THttp2Connection&) = delete;
  THttp2Connection& operator=(const THttp2Connection&) = delete;

  // Streams the server allows open at once (at most kMaxStreams), and those open.
  size_t MaxStreams() const;
  size_t Open() const { return streams_.size(); }
  // New streams may start: the server has not said goodbye and nothing failed.
  bool Usable() const;

  // Starts a GET with `fields` (the pseudo-fields first). The stream fails when its
  // answer pauses longer than `idle_ms`, or at `deadline`. Throws THttpProtocolError when
  // the connection takes no more streams.
  void Start(THttp2Stream& stream, const THttpFields& fields, int idle_ms,
             std::optional<TClock::time_point> deadline);
  // Resets a stream under way; it ends with `failure` at the next Pump.
  void Reset(THttp2Stream& stream, std::exception_ptr failure);

  // One round: sends what is due, resets the streams past their time, waits up to
  // `slice_ms` for bytes and takes what came (within `limit`, when there is one). Returns
  // the streams that ended. Throws TSocketError or THttpProtocolError when the
  // connection is lost; Abandon then ends the streams still open.
  std::vector<THttp2Closed> Pump(int slice_ms, const std::shared_ptr<TRateLimit>& limit);
  // After a failure: the streams that ended before it, and then every stream still open,
  // with `failure`.
  std::vector<THttp2Closed> Abandon(std::exception_ptr failure);

  // Without a channel: takes the server's bytes, and gives what is to be sent. Feed
  // throws like Pump.
  std::vector<THttp2Closed> Feed(const uint8_t* data, size_t size);
  std::string TakeOutput();

 private:
  struct TStreamState;
  struct TCallbacks;

  TStreamState* Find(int32_t id);
  void ExpireStreams(TClock::time_point now);
  void Send();
  void Take(const uint8_t* data, size_t size);
  // Throws when the connection reads no more while streams wait for their answers.
  void CheckReading();
  // Fails `state`: reset with `failure`, reported when nghttp2 closes it.
  void Fail(TStreamState& state, std::exception_ptr failure);

  TNetChannel* channel_;
  int timeout_ms_;
  nghttp2_session* session_ = nullptr;
  std::vector<std::unique_ptr<TStreamState>> streams_;
  std::vector<THttp2Closed> closed_;
  std::vector<uint8_t> received_;
  size_t idle_frames_ = 0;   // frames in a row that carried nothing of an answer
  std::exception_ptr lost_;  // why the connection failed, from a callback
};

}  // namespace quor
