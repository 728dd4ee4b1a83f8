#pragma once
// The head of an HTTP response (status line and header lines) as the download worker's
// client reads it, parsed from bytes without a socket.
//
// What it accepts is bounded: header lines up to 8 KiB, a header block up to 64 KiB and
// 100 lines. A Content-Length is decimal digits only, without overflow, and at most
// kMaxContentLength, so that any offset a download adds to it still fits in 64 bits.
// Anything it cannot parse, or a transfer coding other than chunked or identity, is an
// error.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor {

class THttpProtocolError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kMaxHttpHeaderLine = 8192;
inline constexpr size_t kMaxHttpHeaderBlock = 65536;
inline constexpr size_t kMaxHttpHeaderLines = 100;
inline constexpr int64_t kMaxContentLength = int64_t{1} << 62;

struct THttpResponseHead {
  int StatusCode = 0;                                        // 100 to 999
  std::vector<std::pair<std::string, std::string>> Headers;  // names and values trimmed
  // Whether the body's length is known: from Content-Length, or 0 for an answer that has
  // no body (1xx, 204, 304). Otherwise the body runs to the end of the connection.
  bool HasLength = false;
  int64_t ContentLength = 0;  // 0 to kMaxContentLength
  // "Transfer-Encoding: chunked": the body comes in chunks, and HasLength is false until
  // the reader has seen the last one.
  bool Chunked = false;
  // The connection may carry another request after this answer's body: HTTP/1.1 unless
  // "Connection: close", HTTP/1.0 only with "Connection: keep-alive"; never when the body
  // runs to the end of the connection or its length is ambiguous.
  bool KeepAlive = false;
  // The status line says HTTP/1.1 (or later): such a server answers requests written one
  // after another on a connection in order.
  bool Http11 = false;

  bool IsInterim() const { return StatusCode < 200; }
  // The value of a header (name compared without case); empty when absent.
  std::string Header(std::string_view name) const;
};

// Where the header block at the start of `bytes` ends: the offset of its blank line and
// the length of the line break pair that marks it ("\r\n\r\n" or "\n\n"); nothing while
// the block is not complete.
std::optional<std::pair<size_t, size_t>> FindHttpHeaderEnd(std::string_view bytes);

// Empty lines a server may leave before a status line (one after a body is a common slip,
// RFC 9112 2.2); more than this is not a slip.
inline constexpr size_t kMaxEmptyLinesBeforeStatus = 8;

// Removes the complete empty lines ("\r\n" or "\n") at the start of `bytes`, at most
// `limit` of them; how many it removed. A lone "\r" at the end stays: its line feed may
// still come.
size_t DropLeadingEmptyLines(std::string& bytes, size_t limit);

// Parses a header block (status line and header lines, without the blank line that ends
// it). Throws THttpProtocolError naming the fault.
THttpResponseHead ParseHttpResponseHead(std::string_view block);

}  // namespace quor
