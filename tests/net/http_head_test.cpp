#include "net/http_response_head.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quor {
namespace {

TEST(HttpResponseHead, ReadsStatusHeadersAndTheBodysLength) {
  const THttpResponseHead head = ParseHttpResponseHead(
      "HTTP/1.1 206 Partial Content\r\n"
      "Content-Length:  42 \r\n"
      "content-length: 42\r\n"
      "X-Folded: one\r\n"
      "\t two\r\n"
      "Transfer-Encoding: Identity\r\n"
      "Empty:");
  EXPECT_EQ(head.StatusCode, 206);
  EXPECT_TRUE(head.HasLength);
  EXPECT_EQ(head.ContentLength, 42);
  EXPECT_EQ(head.Header("x-folded"), "one two");
  EXPECT_EQ(head.Header("EMPTY"), "");
  EXPECT_EQ(head.Headers.size(), 5u);

  // Bare line feeds end lines too, and a status line may have no reason.
  const THttpResponseHead bare = ParseHttpResponseHead("HTTP/1.0 200\nServer: x");
  EXPECT_EQ(bare.StatusCode, 200);
  EXPECT_FALSE(bare.HasLength);
  EXPECT_EQ(bare.Header("Server"), "x");
}

TEST(HttpResponseHead, EmptyLinesBeforeAStatusLineGoUpToTheLimit) {
  const struct {
    const char* bytes;
    size_t limit;
    size_t dropped;
    const char* left;
  } kCases[] = {
      {"HTTP/1.1 200 OK", 8, 0, "HTTP/1.1 200 OK"},
      {"\r\nHTTP/1.1 200 OK", 8, 1, "HTTP/1.1 200 OK"},
      {"\n\r\n\nHTTP/1.1", 8, 3, "HTTP/1.1"},
      {"\r\n\r\n\r\nH", 2, 2, "\r\nH"},
      {"\r\n\r", 8, 1, "\r"},  // its line feed may still come
      {"\r\r\n", 8, 0, "\r\r\n"},
      {"", 8, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    std::string bytes = c.bytes;
    EXPECT_EQ(DropLeadingEmptyLines(bytes, c.limit), c.dropped);
    EXPECT_EQ(bytes, c.left);
  }
}

TEST(HttpResponseHead, AnswersWithoutABodyHaveLengthZero) {
  for (const char* block : {"HTTP/1.1 100 Continue", "HTTP/1.1 204 No Content\r\nContent-Length: 9",
                            "HTTP/1.1 304 Not Modified\r\nContent-Length: 9"}) {
    SCOPED_TRACE(block);
    const THttpResponseHead head = ParseHttpResponseHead(block);
    EXPECT_TRUE(head.HasLength);
    EXPECT_EQ(head.ContentLength, 0);
  }
  EXPECT_TRUE(ParseHttpResponseHead("HTTP/1.1 101 Switching").IsInterim());
  EXPECT_FALSE(ParseHttpResponseHead("HTTP/1.1 200 OK").IsInterim());
}

TEST(HttpResponseHead, ContentLengthMustLeaveRoomForAnOffset) {
  const struct {
    const char* value;
    int64_t length;  // -1: refused
  } kCases[] = {
      {"0", 0},
      {"0000000000000000000000000000012", 12},
      {"4611686018427387904", int64_t{1} << 62},
      {"4611686018427387905", -1},
      {"9223372036854775000", -1},  // a 206 near 2^63 once overflowed the resume offset
      {"9223372036854775807", -1},
      {"9223372036854775808", -1},
      {"99999999999999999999999", -1},
      {"-1", -1},
      {"+5", -1},
      {"5 5", -1},
      {"5,5", -1},
      {"0x10", -1},
      {"", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const std::string block = std::string("HTTP/1.1 200 OK\r\nContent-Length: ") + c.value;
    if (c.length < 0) {
      EXPECT_THROW(ParseHttpResponseHead(block), THttpProtocolError);
    } else {
      EXPECT_EQ(ParseHttpResponseHead(block).ContentLength, c.length);
    }
  }
}

TEST(HttpResponseHead, RefusesWhatItCannotReadWithAReason) {
  const std::string long_line = "X: " + std::string(kMaxHttpHeaderLine, 'a');
  std::string many_lines = "HTTP/1.1 200 OK";
  for (size_t i = 0; i < kMaxHttpHeaderLines + 1; ++i) many_lines += "\r\nX: y";
  const struct {
    const char* what;
    std::string block;
    const char* error;
  } kCases[] = {
      {"empty", "", "Malformed status line"},
      {"not HTTP", "ICY 200 OK", "Malformed status line"},
      {"version without digits", "HTTP/x.y 200 OK", "Malformed status line"},
      {"two-digit status", "HTTP/1.1 20 OK", "Malformed status line"},
      {"status below 100", "HTTP/1.1 099 Odd", "Malformed status line"},
      {"status run into the reason", "HTTP/1.1 2000", "Malformed status line"},
      {"header without colon", "HTTP/1.1 200 OK\r\nNoColon", "Malformed header line"},
      {"header without name", "HTTP/1.1 200 OK\r\n: v", "Malformed header line"},
      {"blank before the colon", "HTTP/1.1 200 OK\r\nContent-Length : 5", "Malformed header line"},
      {"continuation of nothing", "HTTP/1.1 200 OK\r\n Content-Length: 5", "Malformed header line"},
      {"compressed", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked",
       "Unsupported transfer coding: gzip, chunked"},
      {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6",
       "Conflicting Content-Length headers"},
      {"line too long", "HTTP/1.1 200 OK\r\n" + long_line, "Response header line too long"},
      {"too many lines", many_lines, "Too many response header lines"},
      {"block too large", "HTTP/1.1 200 OK\r\n" + std::string(kMaxHttpHeaderBlock, '\n'),
       "Response header too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    try {
      ParseHttpResponseHead(c.block);
      ADD_FAILURE() << "no error";
    } catch (const THttpProtocolError& error) {
      EXPECT_STREQ(error.what(), c.error);
    }
  }
}

TEST(HttpResponseHead, FindsTheEndOfTheBlock) {
  using TEnd = std::pair<size_t, size_t>;
  EXPECT_EQ(FindHttpHeaderEnd("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody"), TEnd(21, 4));
  EXPECT_EQ(FindHttpHeaderEnd("HTTP/1.1 200 OK\nA: b\n\nbody\r\n\r\n"), TEnd(20, 2));
  EXPECT_EQ(FindHttpHeaderEnd("HTTP/1.1 200 OK\r\nA: b\r\n"), std::nullopt);
}

}  // namespace
}  // namespace quor
