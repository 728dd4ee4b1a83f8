// The head of an HTTP response, read from raw bytes as the client reads them from the
// socket. A head that parses keeps its promises: a real status, a length that is known
// where there can be no body and that leaves room for an offset, header names that are
// tokens and nothing that spans lines.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "net/http_response_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto end = quor::FindHttpHeaderEnd(bytes);
  if (end) QUOR_FUZZ_CHECK(end->first + end->second <= size);
  // Without an end the client would read on; the bytes so far are still parsed, the way a
  // head of exactly that text would be.
  const std::string_view block = end ? bytes.substr(0, end->first) : bytes;
  quor::THttpResponseHead head;
  try {
    head = quor::ParseHttpResponseHead(block);
  } catch (const quor::THttpProtocolError&) {
    return 0;
  }
  QUOR_FUZZ_CHECK(block.size() <= quor::kMaxHttpHeaderBlock);
  QUOR_FUZZ_CHECK(head.StatusCode >= 100 && head.StatusCode <= 999);
  QUOR_FUZZ_CHECK(head.ContentLength >= 0 && head.ContentLength <= quor::kMaxContentLength);
  QUOR_FUZZ_CHECK(head.HasLength || head.ContentLength == 0);
  if (head.IsInterim() || head.StatusCode == 204 || head.StatusCode == 304)
    QUOR_FUZZ_CHECK(head.HasLength && head.ContentLength == 0);
  QUOR_FUZZ_CHECK(head.Headers.size() <= quor::kMaxHttpHeaderLines);
  for (const auto& [name, value] : head.Headers) {
    QUOR_FUZZ_CHECK(!name.empty());
    for (const char c : name) {
      QUOR_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 &&
                      static_cast<unsigned char>(c) < 0x7F && c != ':');
    }
    QUOR_FUZZ_CHECK(value.find('\n') == std::string::npos);
  }
  return 0;
}
