/*
 * Turns the raw bytes of a response head into a THttpResponseHead, or throws THttpProtocolError.
 * Two helpers work on bytes as received: one drops stray empty lines, the other finds where the
 * block ends. The parser then splits the finished block into lines, reads the status line,
 * collects the headers, and only after that goes over them again to settle how the body is
 * delimited and whether the connection can be kept. Nothing is stored between calls.
 */
#include "net/http_response_head.h"

#include "shell/number_text.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A header name is a token: a blank or a separator in it (as in "Content-Length :")
// would let two readers of the same answer disagree about which header it is.
bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Control bytes, the blank, DEL and everything beyond ASCII are refused.
  if (byte <= 0x20 || byte >= 0x7F) return false;
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return kSeparators.find(c) == std::string_view::npos;
}

// "HTTP/1.1 206 Partial Content" -> 206; -1 when the line is not a status line.
int ParseStatusLine(std::string_view line) {
  // "HTTP/1.1 200" is the shortest valid line, 12 characters. The length is tested first, so the
  // fixed positions below exist.
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/" || !IsDigit(line[5]) || line[6] != '.' ||
      !IsDigit(line[7]) || line[8] != ' ')
    return -1;
  const std::string_view code = line.substr(9, 3);
  for (const char c : code) {
    if (!IsDigit(c)) return -1;
  }
  // The reason phrase may be missing, but a fourth digit, as in "HTTP/1.1 2000", makes the line
  // invalid.
  if (line.size() > 12 && line[12] != ' ') return -1;
  const int value = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  return value >= 100 ? value : -1;
}

// The lines of a block, each without its line break; a bare "\n" ends a line as well.
std::vector<std::string_view> SplitLines(std::string_view block) {
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxHttpHeaderLine) throw THttpProtocolError("Response header line too long");
    // The extra one is the status line, which does not count towards the header limit.
    if (lines.size() == kMaxHttpHeaderLines + 1)
      throw THttpProtocolError("Too many response header lines");
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    block.remove_prefix(end + 1);
  }
}

int64_t ParseContentLength(const std::string& value) {
  int64_t length = 0;
  try {
    length = ParseUnsignedDecimal64(value);
  } catch (const std::runtime_error&) {
    // The number parser's error is turned into a protocol error, so a bad length is reported like
    // other malformed heads.
    throw THttpProtocolError("Malformed Content-Length: " + value);
  }
  if (length > kMaxContentLength) throw THttpProtocolError("Malformed Content-Length: " + value);
  return length;
}

}  // namespace

// With a repeated header the first one wins.
std::string THttpResponseHead::Header(std::string_view name) const {
  for (const auto& [key, value] : Headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return {};
}

std::optional<std::pair<size_t, size_t>> FindHttpHeaderEnd(std::string_view bytes) {
  size_t end = bytes.find("\r\n\r\n");
  size_t separator = 4;
  // The earlier of the two endings counts, since the other may lie in the body. npos is the
  // largest size_t, so the comparison also holds when no "\r\n\r\n" was found. For "HTTP/1.1 200
  // OK\r\nA: b\r\n\r\n" the result is 21 and 4, and the body starts at 25.
  if (const size_t bare = bytes.find("\n\n"); bare != std::string_view::npos && bare < end) {
    end = bare;
    separator = 2;
  }
  if (end == std::string_view::npos) return std::nullopt;
  return std::pair{end, separator};
}

size_t DropLeadingEmptyLines(std::string& bytes, size_t limit) {
  size_t offset = 0;
  size_t lines = 0;
  while (lines < limit) {
    // compare() clips its count at the end of the string, so a lone "\r" does not match and stays.
    // The offset never passes the size, so it cannot throw.
    if (bytes.compare(offset, 2, "\r\n") == 0) {
      offset += 2;
    } else if (bytes.compare(offset, 1, "\n") == 0) {
      offset += 1;
    } else {
      break;
    }
    ++lines;
  }
  bytes.erase(0, offset);
  return lines;
}

THttpResponseHead ParseHttpResponseHead(std::string_view block) {
  if (block.size() > kMaxHttpHeaderBlock) throw THttpProtocolError("Response header too large");
  const std::vector<std::string_view> lines = SplitLines(block);

  THttpResponseHead head;
  head.StatusCode = ParseStatusLine(lines.front());
  if (head.StatusCode < 0) throw THttpProtocolError("Malformed status line");

  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) continue;
    // Tested before the search for a colon, because a continuation may contain one that does not
    // end a name. "X: a" followed by "  b" gives the value "a b".
    if (line[0] == ' ' || line[0] == '\t') {
      // A folded continuation of the header before it.
      if (head.Headers.empty()) throw THttpProtocolError("Malformed header line");
      std::string& value = head.Headers.back().second;
      value += ' ';
      value += StripAsciiWhitespace(line);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      throw THttpProtocolError("Malformed header line");
    const std::string_view name = line.substr(0, colon);
    for (const char c : name) {
      if (!IsTokenChar(c)) throw THttpProtocolError("Malformed header line");
    }
    head.Headers.emplace_back(std::string(name),
                              std::string(StripAsciiWhitespace(line.substr(colon + 1))));
  }

  const bool http11 = lines.front().substr(5, 3) != "1.0";
  bool close = false;
  bool keep_alive = false;
  // A second pass, because a value is complete only once its continuation lines have been joined.
  for (const auto& [name, value] : head.Headers) {
    if (EqualsNoCase(name, "Transfer-Encoding")) {
      // The whole value is compared, so a list such as "gzip, chunked" is refused.
      if (EqualsNoCase(value, "chunked")) {
        head.Chunked = true;
      } else if (!EqualsNoCase(value, "identity")) {
        throw THttpProtocolError("Unsupported transfer coding: " + value);
      }
    }
    if (EqualsNoCase(name, "Connection")) {
      for (const std::string& token : SplitText(',', value)) {
        const std::string_view option = StripAsciiWhitespace(token);
        // Options add up over repeated Connection headers. If both appear, close wins in the
        // KeepAlive expression below.
        close = close || EqualsNoCase(option, "close");
        keep_alive = keep_alive || EqualsNoCase(option, "keep-alive");
      }
    }
    if (EqualsNoCase(name, "Content-Length")) {
      const int64_t length = ParseContentLength(value);
      // The same length given twice is accepted; 10 and then 12 is an error.
      if (head.HasLength && length != head.ContentLength)
        throw THttpProtocolError("Conflicting Content-Length headers");
      head.ContentLength = length;
      head.HasLength = true;
    }
  }
  // A length beside chunks is ambiguous (two readers could split the stream differently):
  // the chunks decide, and the connection is not used again.
  const bool ambiguous = head.Chunked && head.HasLength;
  // The ambiguity had to be noted before this clears HasLength.
  if (head.Chunked) {
    head.HasLength = false;
    head.ContentLength = 0;
  }
  // These answers never carry a body, whatever their headers say.
  if (head.IsInterim() || head.StatusCode == 204 || head.StatusCode == 304) {
    head.ContentLength = 0;
    head.HasLength = true;
    head.Chunked = false;
  }
  head.Http11 = http11;
  // HTTP/1.0 with keep-alive and a length of 10 can be kept. HTTP/1.1 with neither length nor
  // chunks cannot, as only closing ends its body.
  head.KeepAlive =
      !close && !ambiguous && (http11 || keep_alive) && (head.HasLength || head.Chunked);
  return head;
}

}  // namespace quor
