// The HTTP/2 connection fed by hand: what it offers a server, an answer that arrives whole,
// and what a hostile server's frames do to one stream or to the whole connection.
#include "net/http2_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net/http_response_head.h"
#include "support/http2_frames.h"

namespace quor {
namespace {

using test::Be32;
using test::HpackField;
using test::Http2Frame;
using test::Http2ServerPreface;
namespace h2 = test::h2;

// Records what the connection hands to a stream so that a test can look at it afterwards. A later
// head replaces the earlier one, while body pieces are appended, so "he" and then "llo" leave
// "hello" in Body.
class TRecordedStream final : public THttp2Stream {
 public:
  void OnHead(int status, const THttpFields& fields) override {
    Status = status;
    Fields = fields;
  }
  void OnData(const uint8_t* data, size_t size) override {
    Body.append(reinterpret_cast<const char*>(data), size);
  }
  int Status = 0;
  THttpFields Fields;
  std::string Body;
};

// Copies whole frames back to back, so a cut at a multiple of the frame's size falls between two
// frames.
std::string Repeated(const std::string& frame, size_t times) {
  std::string frames;
  for (size_t i = 0; i < times; ++i) frames += frame;
  return frames;
}

// Makes a complete head for stream 1, the first stream a client opens. `more` must already be
// HPACK-encoded, since it goes straight after :status into the same block. The frame does not
// carry the end-of-stream flag, so data or another head may follow it.
std::string Head(int status, const std::string& more = "") {
  return Http2Frame(h2::kHeaders, h2::kEndHeaders, 1,
                    HpackField(":status", std::to_string(status)) + more);
}

// A connection with one stream under way (stream 1), its own opening bytes taken.
class Http2ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connection_.Start(
        stream_,
        {{":method", "GET"}, {":scheme", "https"}, {":authority", "host"}, {":path", "/a.lzma"}},
        60000, std::nullopt);
    // Taken here so that what later TakeOutput calls return is only the client's reaction to the
    // server. The request is already among these bytes, because nothing has been fed yet.
    opening_ = connection_.TakeOutput();
  }
  // Returns the streams that ended because of these bytes. A broken protocol comes out as an
  // exception instead.
  std::vector<THttp2Closed> Serve(const std::string& bytes) {
    return connection_.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  THttp2Connection connection_{nullptr, 1000};
  TRecordedStream stream_;
  std::string opening_;
};

TEST_F(Http2ConnectionTest, OffersLargeWindowsNoPushAndABoundedHeaderList) {
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  // Asserted, not merely expected, because the walk over the frames below starts right behind the
  // preface and would read nonsense without it.
  ASSERT_EQ(opening_.substr(0, preface.size()), preface);
  std::string frames = opening_.substr(preface.size());
  std::vector<std::pair<uint16_t, uint32_t>> settings;
  uint32_t connection_increment = 0;
  bool request_sent = false;
  const auto byte = [&](size_t at) { return static_cast<uint8_t>(frames[at]); };
  const auto be32 = [&](size_t at) {
    return (uint32_t{byte(at)} << 24) | (uint32_t{byte(at + 1)} << 16) |
           (uint32_t{byte(at + 2)} << 8) | byte(at + 3);
  };
  // Walks the frames by their nine-byte header: three bytes of payload length, one of type, one of
  // flags and four of stream number. Each step skips the header and its payload, so a frame with
  // 12 bytes of payload moves `at` by 21.
  for (size_t at = 0; at + 9 <= frames.size();) {
    const size_t size = (size_t{byte(at)} << 16) | (size_t{byte(at + 1)} << 8) | byte(at + 2);
    const uint8_t type = byte(at + 3);
    // The top bit of the stream number is reserved in HTTP/2 and is not part of the number.
    const uint32_t stream = be32(at + 5) & 0x7FFFFFFFu;
    if (type == h2::kSettings) {
      // Each setting takes six bytes, a two-byte identifier and a four-byte value, both
      // big-endian. A payload of 18 bytes therefore gives three entries.
      for (size_t entry = at + 9; entry + 6 <= at + 9 + size; entry += 6)
        settings.emplace_back((uint16_t{byte(entry)} << 8) | byte(entry + 1), be32(entry + 2));
    }
    // A window update on stream 0 enlarges the window of the whole connection; one on another
    // stream would say nothing about it.
    if (type == h2::kWindowUpdate && stream == 0) connection_increment = be32(at + 9);
    if (type == h2::kHeaders && stream == 1) request_sent = true;
    at += 9 + size;
  }
  // An absent setting gives nullopt, which differs from a setting sent as 0. That matters for
  // push, which HTTP/2 allows unless the client sends an explicit 0.
  const auto setting = [&](uint16_t id) -> std::optional<uint32_t> {
    for (const auto& [key, value] : settings) {
      if (key == id) return value;
    }
    return std::nullopt;
  };
  EXPECT_EQ(setting(0x2), 0u);  // no pushed streams
  EXPECT_EQ(setting(0x4), static_cast<uint32_t>(THttp2Connection::kStreamWindow));
  EXPECT_EQ(setting(0x6), kMaxHttpHeaderBlock);
  // Settings change only the windows of streams. The connection's window starts at 65535 bytes and
  // grows by window updates alone, so the increment must be the wanted size less those 65535.
  EXPECT_EQ(connection_increment,
            static_cast<uint32_t>(THttp2Connection::kConnectionWindow) - 65535);
  EXPECT_TRUE(request_sent);
}

TEST_F(Http2ConnectionTest, AnAnswerArrivesWhole) {
  // Only the second data frame carries the end-of-stream flag, so the stream closes once, after 2
  // + 3 bytes that match the announced 5.
  const std::vector<THttp2Closed> closed =
      Serve(Http2ServerPreface() + Head(206, HpackField("content-length", "5")) +
            Http2Frame(h2::kData, 0, 1, "he") + Http2Frame(h2::kData, h2::kEndStream, 1, "llo"));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].Stream, &stream_);
  EXPECT_FALSE(closed[0].Failure);
  EXPECT_EQ(stream_.Status, 206);
  EXPECT_EQ(stream_.Fields, (THttpFields{{"content-length", "5"}}));
  EXPECT_EQ(stream_.Body, "hello");
  EXPECT_EQ(connection_.Open(), 0u);
  EXPECT_TRUE(connection_.Usable());
}

// What a server does to one stream; the connection goes on.
TEST_F(Http2ConnectionTest, AHostileAnswerFailsItsStreamOnly) {
  std::string many_fields;
  // The `<=` makes one field more than the limit allows.
  for (size_t i = 0; i <= kMaxHttpHeaderLines; ++i)
    many_fields += HpackField("x-field", std::to_string(i));
  struct TCase {
    const char* What;
    std::string Frames;
    // What the failure says; empty: a failure of the network's kind.
    std::string Message;
    // The expected Unanswered of the closed stream: true where the server says it did not process
    // the request, false once it may have.
    bool Unanswered;
  };
  // In the resets, code 7 is HTTP/2's REFUSED_STREAM, which promises that the request was not
  // processed, while code 2 is an internal error and promises nothing. The goodbye names 0 as the
  // last stream handled, so stream 1 lies beyond it and counts as unanswered too.
  const TCase cases[] = {
      {"more header fields than a head may have", Head(200, many_fields),
       "Response header too large", false},
      {"interim answers without end", Repeated(Head(100), THttp2Connection::kMaxInterimAnswers + 1),
       "Too many interim answers", false},
      {"more body than its length",
       Head(200, HpackField("content-length", "2")) +
           Http2Frame(h2::kData, h2::kEndStream, 1, "abc"),
       "HTTP/2: malformed answer", false},
      {"a field HTTP/2 forbids", Head(200, HpackField("transfer-encoding", "chunked")),
       "HTTP/2: malformed answer", false},
      {"a status below 100",
       Http2Frame(h2::kHeaders, h2::kEndHeaders, 1, HpackField(":status", "091")) +
           Http2Frame(h2::kData, h2::kEndStream, 1, "x"),
       "Malformed status line", false},
      {"a reset by the server", Http2Frame(h2::kRstStream, 0, 1, Be32(2)), "", false},
      {"a refused stream", Http2Frame(h2::kRstStream, 0, 1, Be32(7)), "", true},
      {"a goodbye before its answer", Http2Frame(h2::kGoaway, 0, 0, Be32(0) + Be32(0)), "", true},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.What);
    // Each case ends its stream, so each gets a connection of its own and leaves the fixture's
    // alone.
    THttp2Connection connection(nullptr, 1000);
    TRecordedStream stream;
    connection.Start(
        stream, {{":method", "GET"}, {":scheme", "https"}, {":authority", "h"}, {":path", "/"}},
        60000, std::nullopt);
    (void)connection.TakeOutput();
    const std::string bytes = Http2ServerPreface() + each.Frames;
    std::vector<THttp2Closed> closed =
        connection.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    // A reset of the client's own goes out before its stream counts as closed.
    try {
      (void)connection.TakeOutput();
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    // Feeding no bytes collects a stream that became closed only when the output was taken.
    // Together the two lists must name the stream exactly once, whichever way it ended.
    std::vector<THttp2Closed> more = connection.Feed(nullptr, 0);
    closed.insert(closed.end(), more.begin(), more.end());
    ASSERT_EQ(closed.size(), 1u);
    ASSERT_TRUE(closed[0].Failure);
    EXPECT_EQ(closed[0].Unanswered, each.Unanswered);
    try {
      // The type of the exception tells the two kinds apart: a protocol error must carry the exact
      // message, and a socket error is accepted only where the case has none.
      std::rethrow_exception(closed[0].Failure);
    } catch (const THttpProtocolError& error) {
      EXPECT_EQ(error.what(), each.Message);
    } catch (const TSocketError& error) {
      EXPECT_EQ(each.Message, "") << error.what();
      EXPECT_EQ(error.Fault(), TNetFault::Cut);
    }
    EXPECT_EQ(connection.Open(), 0u);
    // Nothing of a refused body gets through: of "abc" against a length of 2, not even the first
    // two bytes reach the stream.
    EXPECT_EQ(stream.Body, "");
  }
}

// The goodbye names stream 1 as the last one handled, so it does not turn away the request under
// way, yet a new Start must throw at once.
TEST_F(Http2ConnectionTest, AGoodbyeTakesNoMoreStreams) {
  (void)Serve(Http2ServerPreface() + Http2Frame(h2::kGoaway, 0, 0, Be32(1) + Be32(0)));
  EXPECT_FALSE(connection_.Usable());
  TRecordedStream another;
  EXPECT_THROW(connection_.Start(another, {{":method", "GET"}}, 1000, std::nullopt),
               THttpProtocolError);
}

// What a server does to the whole connection: it is lost, and Abandon ends the stream.
TEST_F(Http2ConnectionTest, AFloodOrABrokenProtocolLosesTheConnection) {
  std::string settings_entries;
  // The length is given because the identifier begins with a zero byte, which would otherwise end
  // the literal. Forty entries of six bytes make a payload of 240.
  for (int i = 0; i < 40; ++i) settings_entries += std::string("\x00\x03", 2) + Be32(100);
  const std::string window_update = Http2Frame(h2::kWindowUpdate, 0, 0, Be32(1));
  // A ping's payload must be exactly eight bytes; another size would be an error of its own and
  // hide the flood.
  const std::string ping = Http2Frame(h2::kPing, 0, 0, std::string(8, 'p'));
  struct TCase {
    const char* What;
    std::string Frames;
    // Fed in pieces of this many frames, with the client's answers taken in between, as
    // a connection that keeps up would.
    size_t FramesAtOnce;
    // Size of one frame in bytes, or 0 to feed all of Frames in one piece.
    size_t FrameSize;
  };
  // The first two floods go in fifties with the output drained in between, so the count of idle
  // frames must stop them, not a backlog. The third comes in a single Feed, leaving its acks no
  // chance to go out. The pushed stream follows an ack of the client's settings, so the server
  // already knows that push is off.
  const TCase cases[] = {
      {"window updates without an answer",
       Repeated(window_update, THttp2Connection::kMaxIdleFrames + 1), 50, window_update.size()},
      {"pings without an answer", Repeated(ping, THttp2Connection::kMaxIdleFrames + 1), 50,
       ping.size()},
      {"pings faster than their acks go out", Repeated(ping, 1000), 1000, ping.size()},
      {"a settings frame of many entries", Http2Frame(h2::kSettings, 0, 0, settings_entries), 1,
       9 + settings_entries.size()},
      {"a pushed stream",
       Http2Frame(h2::kSettings, 0x1, 0, "") +
           Http2Frame(h2::kPushPromise, h2::kEndHeaders, 1, Be32(2) + HpackField(":path", "/")),
       1, 0},
      {"a body before its head", Http2Frame(h2::kData, h2::kEndStream, 1, "x"), 1, 0},
      {"a head on a stream never opened",
       Http2Frame(h2::kHeaders, h2::kEndHeaders, 3, HpackField(":status", "200")), 1, 0},
  };
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.What);
    THttp2Connection connection(nullptr, 1000);
    TRecordedStream stream;
    connection.Start(
        stream, {{":method", "GET"}, {":scheme", "https"}, {":authority", "h"}, {":path", "/"}},
        60000, std::nullopt);
    (void)connection.TakeOutput();
    const auto feed = [&](const std::string& bytes) {
      (void)connection.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      (void)connection.TakeOutput();
    };
    // Fed outside the expected throw, so that a failure on the ordinary opening fails the test
    // instead of passing for the case's own.
    feed(Http2ServerPreface());
    const size_t piece = each.FrameSize ? each.FrameSize * each.FramesAtOnce : each.Frames.size();
    // Either Feed or TakeOutput may throw, and the first throw ends the loop. The last piece may
    // be shorter, since substr stops at the end.
    EXPECT_ANY_THROW({
      for (size_t at = 0; at < each.Frames.size(); at += piece) feed(each.Frames.substr(at, piece));
    });
    EXPECT_FALSE(connection.Usable());
    // The stream was still open when the exception came, so Abandon must hand it back, once and
    // with a failure set.
    const std::vector<THttp2Closed> closed =
        connection.Abandon(std::make_exception_ptr(TSocketError("lost", TNetFault::Cut)));
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0].Failure);
  }
}

// A connection that keeps up with a server that is merely busy never counts it against
// it: frames of answers between its pings start the count again.
TEST_F(Http2ConnectionTest, PingsBetweenAnswersAreNoFlood) {
  const std::string ping = Http2Frame(h2::kPing, 0, 0, std::string(8, 'p'));
  (void)Serve(Http2ServerPreface() + Head(200));
  (void)connection_.TakeOutput();
  for (int round = 0; round < 3; ++round) {
    // A round sends at least kMaxIdleFrames pings, so without a fresh count the second round would
    // pass the limit. Their acks are taken after every fifty, which keeps the backlog from ending
    // the connection instead.
    for (size_t at = 0; at < THttp2Connection::kMaxIdleFrames; at += 50) {
      ASSERT_NO_THROW(Serve(Repeated(ping, 50)));
      (void)connection_.TakeOutput();
    }
    (void)Serve(Http2Frame(h2::kData, 0, 1, "x"));
  }
  EXPECT_TRUE(connection_.Usable());
  EXPECT_EQ(stream_.Body, "xxx");
}

}  // namespace
}  // namespace quor
