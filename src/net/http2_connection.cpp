/*
 * Carries a client's HTTP/2 requests over one channel: nghttp2 does the framing, and this code
 * moves the bytes and keeps a state for each open stream. Start queues a request. Each Pump
 * expires late streams, sends what is queued and feeds at most one buffer of input to nghttp2,
 * whose callbacks pass heads and body bytes to the stream objects and put finished streams in
 * closed_, which Pump and Feed empty for the caller. A failure kept in a stream's state resets
 * that stream alone, while one in lost_ ends the connection. After a throw, Abandon collects the
 * finished streams and those still open.
 */
#include "net/http2_connection.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <thread>

#include "net/http_response_head.h"

namespace quor {
namespace {

std::exception_ptr SocketFailure(const std::string& what, TNetFault fault) {
  return std::make_exception_ptr(TSocketError(what, fault));
}

std::exception_ptr ProtocolFailure(const std::string& what) {
  return std::make_exception_ptr(THttpProtocolError(what));
}

// What the client holds of a server's decisions: an encoder table, queued acks, the
// settings of one frame, the frames one header block may be split into.
constexpr size_t kMaxQueuedAcks = 100;
constexpr size_t kMaxSettingsPerFrame = 32;
constexpr size_t kMaxContinuations = 16;
constexpr size_t kEncoderTable = 4096;

}  // namespace

// One request, from Start until StreamClosed or Abandon takes it out of streams_. Stream is a bare
// pointer that the callbacks call through, so the object must live until it comes back in a
// THttp2Closed.
struct THttp2Connection::TStreamState {
  THttp2Stream* Stream = nullptr;
  int32_t Id = -1;
  THttpFields Fields;
  // Counts the current header block only; BeginHeaders sets it back to 0.
  size_t FieldBytes = 0;
  int Status = 0;
  // Counts over the whole life of the stream; BeginHeaders leaves it alone, or the limit on
  // interim answers would never be reached.
  int Interim = 0;
  bool Answered = false;  // the final head arrived
  // Once set, the callbacks ignore what still arrives for the stream, and StreamClosed reports
  // this instead of the error code.
  std::exception_ptr Failure;
  // Moved by Start, the final head and body bytes. Interim answers do not move it, so they cannot
  // keep a stream from timing out.
  TClock::time_point LastProgress;
  int IdleMs = 0;
  std::optional<TClock::time_point> Deadline;
};

// nghttp2's callbacks, into the connection given as its user data. Each returns 0 to go
// on; a stream that fails is reset, a connection that fails returns a fatal error.
struct THttp2Connection::TCallbacks {
  static THttp2Connection& Of(void* user) { return *static_cast<THttp2Connection*>(user); }

  // A stream may get several header blocks: interim answers, the final head, trailers. Each starts
  // empty, so the fields of a 103 do not end up among those of the 200 after it.
  static int BeginHeaders(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (TStreamState* state = Of(user).Find(frame->hd.stream_id)) {
      state->Fields.clear();
      state->FieldBytes = 0;
      state->Status = 0;
    }
    return 0;
  }

  static int Header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                    size_t name_size, const uint8_t* value, size_t value_size, uint8_t,
                    void* user) {
    TStreamState* state = Of(user).Find(frame->hd.stream_id);
    if (!state || state->Failure) return 0;
    // Counted as the header list size is: 32 bytes of overhead a field.
    state->FieldBytes += name_size + value_size + 32;
    // Checked before the field is stored, so Fields stays within both limits. A name of 4 bytes
    // with a value of 10 counts as 46. The code returned makes nghttp2 reset this stream and keep
    // the connection.
    if (state->FieldBytes > kMaxHttpHeaderBlock || state->Fields.size() >= kMaxHttpHeaderLines) {
      state->Failure = ProtocolFailure("Response header too large");
      return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    }
    const std::string_view field_name(reinterpret_cast<const char*>(name), name_size);
    const std::string_view field_value(reinterpret_cast<const char*>(value), value_size);
    if (field_name == ":status") {
      // nghttp2 lets through only three digits here.
      if (value_size != 3) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      // The characters "204" give 2 * 100 + 0 * 10 + 4 = 204.
      state->Status = (value[0] - '0') * 100 + (value[1] - '0') * 10 + (value[2] - '0');
      // nghttp2 takes "091" for a final answer.
      if (state->Status < 100) {
        // Let through, the 91 would count as an interim answer in FrameReceived, which would wait
        // for a head that nghttp2 believes has come.
        state->Failure = ProtocolFailure("Malformed status line");
        return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
      }
    } else if (!field_name.empty() && field_name.front() != ':') {
      state->Fields.emplace_back(field_name, field_value);
    }
    return 0;
  }

  // Called once a frame is complete, so for HEADERS the whole block is already in the state's
  // Status and Fields.
  static int FrameReceived(nghttp2_session*, const nghttp2_frame* frame, void* user) {
    THttp2Connection& connection = Of(user);
    if (frame->hd.type == NGHTTP2_DATA) {
      connection.idle_frames_ = 0;
      return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS) {
      // Counts frames of other types, such as PING or SETTINGS, over the whole connection; HEADERS
      // or DATA on any stream start the count again.
      if (++connection.idle_frames_ > kMaxIdleFrames) {
        // Set before the fatal return: Take looks at lost_ first and so throws this text, not
        // nghttp2's general one for a failed callback.
        connection.lost_ = ProtocolFailure("HTTP/2: too many frames without an answer");
        return NGHTTP2_ERR_CALLBACK_FAILURE;
      }
      return 0;
    }
    connection.idle_frames_ = 0;
    TStreamState* state = connection.Find(frame->hd.stream_id);
    if (!state || state->Failure || state->Answered) return 0;  // trailers mean nothing here
    // With a 103 followed by a 200, the first only adds to Interim; the second goes on to OnHead.
    if (state->Status < 200) {
      if (++state->Interim > kMaxInterimAnswers)
        connection.Fail(*state, ProtocolFailure("Too many interim answers"));
      return 0;
    }
    state->Answered = true;
    state->LastProgress = TClock::now();
    try {
      // An exception must not pass through nghttp2's C code, so it is kept as the stream's failure
      // and the other streams go on.
      state->Stream->OnHead(state->Status, state->Fields);
    } catch (...) {
      connection.Fail(*state, std::current_exception());
    }
    return 0;
  }

  static int DataChunk(nghttp2_session*, uint8_t, int32_t stream_id, const uint8_t* data,
                       size_t size, void* user) {
    THttp2Connection& connection = Of(user);
    TStreamState* state = connection.Find(stream_id);
    if (!state || state->Failure) return 0;
    // Never a byte of a body that has no head of ours.
    if (!state->Answered) {
      connection.Fail(*state, ProtocolFailure("HTTP/2: a body before its head"));
      return 0;
    }
    state->LastProgress = TClock::now();
    try {
      state->Stream->OnData(data, size);
    } catch (...) {
      connection.Fail(*state, std::current_exception());
    }
    return 0;
  }

  // Turns the end of a stream into its result; a THttp2Closed without Failure is a complete
  // answer. nghttp2 calls this while receiving and also while sending, when a reset of ours goes
  // out.
  static int StreamClosed(nghttp2_session*, int32_t stream_id, uint32_t error, void* user) {
    THttp2Connection& connection = Of(user);
    const auto found = std::find_if(connection.streams_.begin(), connection.streams_.end(),
                                    [&](const auto& state) { return state->Id == stream_id; });
    if (found == connection.streams_.end()) return 0;
    const TStreamState& state = **found;
    THttp2Closed closed;
    closed.Stream = state.Stream;
    // Comes before the error codes: a stream reset by Fail closes with CANCEL, which would
    // otherwise be reported as a reset by the server.
    if (state.Failure) {
      closed.Failure = state.Failure;
    } else if (error == NGHTTP2_REFUSED_STREAM && !state.Answered) {
      // REFUSED_STREAM means that the server did not process the request, and no head was passed
      // on either.
      closed.Unanswered = true;
      closed.Failure = SocketFailure("the server refused the request", TNetFault::Cut);
    } else if (error == NGHTTP2_PROTOCOL_ERROR) {
      closed.Failure = ProtocolFailure("HTTP/2: malformed answer");
    } else if (error != NGHTTP2_NO_ERROR) {
      closed.Failure = SocketFailure(
          "receive: the server reset the stream (HTTP/2 error " + std::to_string(error) + ")",
          TNetFault::Cut);
    } else if (!state.Answered) {
      closed.Failure = ProtocolFailure("HTTP/2: the answer ended without a head");
    }
    // Must be filled before the erase, which destroys the state that `state` refers to.
    connection.closed_.push_back(std::move(closed));
    connection.streams_.erase(found);
    return 0;
  }
};

// The session keeps `this` as the user data of its callbacks, so the connection must stay at its
// address while the session lives.
THttp2Connection::THttp2Connection(TNetChannel* channel, int timeout_ms)
    : channel_(channel), timeout_ms_(timeout_ms), received_(kReceiveSize) {
  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) throw std::bad_alloc();
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, TCallbacks::BeginHeaders);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, TCallbacks::Header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, TCallbacks::FrameReceived);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, TCallbacks::DataChunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, TCallbacks::StreamClosed);
  nghttp2_option* options = nullptr;
  if (nghttp2_option_new(&options) != 0) {
    nghttp2_session_callbacks_del(callbacks);
    throw std::bad_alloc();
  }
  nghttp2_option_set_max_reserved_remote_streams(options, 0);
  nghttp2_option_set_max_outbound_ack(options, kMaxQueuedAcks);
  nghttp2_option_set_max_settings(options, kMaxSettingsPerFrame);
  nghttp2_option_set_max_continuations(options, kMaxContinuations);
  nghttp2_option_set_max_deflate_dynamic_table_size(options, kEncoderTable);
  // Until the server's settings arrive.
  nghttp2_option_set_peer_max_concurrent_streams(options, kMaxStreams);
  const int made = nghttp2_session_client_new2(&session_, callbacks, this, options);
  nghttp2_option_del(options);
  // The session has its own copy of the callbacks and options, so both are freed here whether it
  // was made or not.
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) throw std::bad_alloc();
  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<uint32_t>(kStreamWindow)},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<uint32_t>(kMaxHttpHeaderBlock)},
  };
  // The initial window setting applies to streams only; the window of the whole connection has to
  // be set by itself. Both calls only queue frames, which leave with the first output.
  if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, std::size(settings)) != 0 ||
      nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow) !=
          0) {
    // The destructor does not run when the constructor throws.
    nghttp2_session_del(session_);
    throw std::bad_alloc();
  }
}

THttp2Connection::~THttp2Connection() {
  nghttp2_session_del(session_);
}

size_t THttp2Connection::MaxStreams() const {
  // Until the server names a limit, nghttp2 reports the largest 32-bit value, and kMaxStreams
  // decides. A server that allows 1 gets 1.
  const uint32_t allowed =
      nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
  return std::min<size_t>(allowed, kMaxStreams);
}

bool THttp2Connection::Usable() const {
  // After a goodbye from the server no new request is allowed, though streams already open may
  // still finish.
  return !lost_ && nghttp2_session_check_request_allowed(session_) != 0 &&
         (nghttp2_session_want_read(session_) != 0 || nghttp2_session_want_write(session_) != 0);
}

THttp2Connection::TStreamState* THttp2Connection::Find(int32_t id) {
  for (const auto& state : streams_) {
    if (state->Id == id) return state.get();
  }
  return nullptr;
}

// Only queues the request; the next Send or TakeOutput carries it. Throws without leaving a state
// behind when nghttp2 does not take it.
void THttp2Connection::Start(THttp2Stream& stream, const THttpFields& fields, int idle_ms,
                             std::optional<TClock::time_point> deadline) {
  if (!Usable()) throw THttpProtocolError("HTTP/2: the connection takes no more requests");
  std::vector<nghttp2_nv> fields_out;
  fields_out.reserve(fields.size());
  for (const auto& [name, value] : fields) {
    // nghttp2 does not write through these pointers, and without the no-copy flags it copies names
    // and values, so `fields` need only live for this call.
    fields_out.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                          reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                          value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  auto state = std::make_unique<TStreamState>();
  state->Stream = &stream;
  state->IdleMs = idle_ms;
  state->Deadline = deadline;
  state->LastProgress = TClock::now();
  // Without a data provider the request has no body: its header block also ends our side of the
  // stream.
  const int32_t id = nghttp2_submit_request(session_, nullptr, fields_out.data(), fields_out.size(),
                                            nullptr, nullptr);
  if (id < 0)
    throw THttpProtocolError(std::string("HTTP/2: cannot start a request: ") +
                             nghttp2_strerror(id));
  state->Id = id;
  streams_.push_back(std::move(state));
}

// The first failure stands. The reset is only queued here; the state leaves streams_ when nghttp2
// sends it and calls StreamClosed, so callers may go on walking streams_.
void THttp2Connection::Fail(TStreamState& state, std::exception_ptr failure) {
  if (state.Failure) return;
  state.Failure = std::move(failure);
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, state.Id, NGHTTP2_CANCEL);
}

// Does nothing for a stream that has already closed. Otherwise the failure comes back through
// closed_ after a later send.
void THttp2Connection::Reset(THttp2Stream& stream, std::exception_ptr failure) {
  for (const auto& state : streams_) {
    if (state->Stream == &stream) Fail(*state, std::move(failure));
  }
}

void THttp2Connection::ExpireStreams(TClock::time_point now) {
  for (const auto& state : streams_) {
    if (state->Failure) continue;
    // The deadline holds however well the data flows; the idle limit runs from the last progress.
    // With IdleMs 30000, a stream silent for exactly 30000 ms goes on, and one silent for longer
    // fails.
    if (state->Deadline && now >= *state->Deadline) {
      Fail(*state, SocketFailure("deadline passed", TNetFault::TimedOut));
    } else if (now - state->LastProgress > std::chrono::milliseconds(state->IdleMs)) {
      Fail(*state, SocketFailure("receive: timed out", TNetFault::TimedOut));
    }
  }
}

std::string THttp2Connection::TakeOutput() {
  std::string out;
  for (;;) {
    const uint8_t* data = nullptr;
    // Each call gives one piece, valid only until the next call, hence the copy into `out`. It may
    // also call StreamClosed and so add to closed_.
    const ssize_t size = nghttp2_session_mem_send(session_, &data);
    if (size < 0)
      throw THttpProtocolError(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(size)));
    if (size == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
  }
  CheckReading();
  return out;
}

void THttp2Connection::Send() {
  const std::string out = TakeOutput();
  if (!out.empty()) channel_->SendAll(out.data(), out.size(), timeout_ms_);
}

// Errors are thrown only after nghttp2 has returned, with lost_ set, so Usable stays false from
// then on.
void THttp2Connection::Take(const uint8_t* data, size_t size) {
  const ssize_t used = nghttp2_session_mem_recv(session_, data, size);
  if (lost_) std::rethrow_exception(lost_);
  if (used < 0) {
    lost_ = ProtocolFailure(std::string("HTTP/2: ") + nghttp2_strerror(static_cast<int>(used)));
    std::rethrow_exception(lost_);
  }
  CheckReading();
}

void THttp2Connection::CheckReading() {
  // nghttp2 ends a connection whose server broke the protocol with a goodbye of its own,
  // and reads nothing more once it is sent: the streams still open would wait for nothing.
  if (nghttp2_session_want_read(session_) == 0 && !streams_.empty()) {
    lost_ = ProtocolFailure("HTTP/2: the server broke the protocol");
    std::rethrow_exception(lost_);
  }
}

// Takes bytes without touching the channel. What nghttp2 queues in reply, such as
// acknowledgements, waits for TakeOutput or Send.
std::vector<THttp2Closed> THttp2Connection::Feed(const uint8_t* data, size_t size) {
  Take(data, size);
  return std::exchange(closed_, {});
}

std::vector<THttp2Closed> THttp2Connection::Pump(int slice_ms,
                                                 const std::shared_ptr<TRateLimit>& limit) {
  // Before Send, so that the resets of expired streams leave in this same turn.
  ExpireStreams(TClock::now());
  Send();
  // No stream is open here: with one open, CheckReading inside Send would have thrown already.
  if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0)
    throw TSocketError("receive: the server ended the HTTP/2 connection", TNetFault::Cut);
  // Send may have closed streams, so closed_ is handed over even when nothing arrived.
  if (!channel_->Readable(slice_ms)) return std::exchange(closed_, {});
  size_t grant = received_.size();
  if (limit) {
    const TRateLimit::TGrant granted = limit->Take(grant);
    if (granted.Bytes == 0) {
      // Sleeps no longer than a slice, so the next Pump comes in time to check deadlines.
      std::this_thread::sleep_for(
          std::min<std::chrono::milliseconds>(granted.Wait, std::chrono::milliseconds(slice_ms)));
      return std::exchange(closed_, {});
    }
    grant = granted.Bytes;
  }
  size_t got = 0;
  try {
    got = channel_->Receive(received_.data(), grant, timeout_ms_);
  } catch (...) {
    // Nothing was received, so the whole grant goes back to the limit.
    if (limit) limit->GiveBack(grant);
    throw;
  }
  // With 4000 bytes granted and 1500 received, 2500 go back.
  if (limit) limit->GiveBack(grant - got);
  if (got == 0) throw TSocketError("receive: the server closed the connection", TNetFault::Cut);
  Take(received_.data(), got);
  // Sends at once the acknowledgements, window updates and resets that the input caused. A stream
  // that failed in Take closes here and is in the list returned below.
  Send();
  return std::exchange(closed_, {});
}

// Ends the bookkeeping without sending anything: first the streams already finished, with their
// own results, then those still open. Callbacks that came later would find no state and do
// nothing.
std::vector<THttp2Closed> THttp2Connection::Abandon(std::exception_ptr failure) {
  std::vector<THttp2Closed> closed = std::exchange(closed_, {});
  for (const auto& state : streams_) {
    THttp2Closed lost;
    lost.Stream = state->Stream;
    lost.Failure = state->Failure ? state->Failure : failure;
    // True only when no final head came and the stream had no failure of its own, so the loss of
    // the connection alone ended it.
    lost.Unanswered = !state->Answered && !state->Failure;
    closed.push_back(std::move(lost));
  }
  streams_.clear();
  return closed;
}

}  // namespace quor
