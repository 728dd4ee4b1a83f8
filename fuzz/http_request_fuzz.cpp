// The request built for an address, both as the download worker passes it (encoded with
// PercentEncodeUrl) and raw: either nothing, or exactly one well-formed request that no
// byte of the address can split or extend.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "net/http_client.h"
#include "net/http_url.h"

namespace {

bool IsTokenChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7F &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

void CheckRequest(const std::string& request) {
  if (request.empty()) return;
  // One empty line, at the very end, and no line break but CR LF pairs.
  QUOR_FUZZ_CHECK(request.size() >= 4 && request.compare(request.size() - 4, 4, "\r\n\r\n") == 0);
  QUOR_FUZZ_CHECK(request.find("\r\n\r\n") == request.size() - 4);
  std::vector<std::string_view> lines;
  std::string_view rest(request.data(), request.size() - 2);
  while (!rest.empty()) {
    const size_t end = rest.find("\r\n");
    QUOR_FUZZ_CHECK(end != std::string_view::npos);
    lines.push_back(rest.substr(0, end));
    rest.remove_prefix(end + 2);
  }
  for (const std::string_view line : lines) {
    QUOR_FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    QUOR_FUZZ_CHECK(line.find('\0') == std::string_view::npos);
  }
  QUOR_FUZZ_CHECK(lines.size() >= 2);

  // "GET <target> HTTP/1.1", the target from "/" on, with nothing below 0x21 in it.
  const std::string_view first = lines.front();
  QUOR_FUZZ_CHECK(first.substr(0, 5) == "GET /");
  QUOR_FUZZ_CHECK(first.size() >= 14 && first.substr(first.size() - 9) == " HTTP/1.1");
  for (const char c : first.substr(4, first.size() - 13)) {
    QUOR_FUZZ_CHECK(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F);
  }

  int hosts = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const size_t colon = line.find(": ");
    QUOR_FUZZ_CHECK(colon != std::string_view::npos && colon > 0);
    for (const char c : line.substr(0, colon)) QUOR_FUZZ_CHECK(IsTokenChar(c));
    if (line.substr(0, colon) != "Host") continue;
    ++hosts;
    // A host name, an address or a bracketed IPv6 literal, and a port: nothing that could
    // name a second host or end the header.
    const std::string_view host = line.substr(colon + 2);
    QUOR_FUZZ_CHECK(!host.empty());
    QUOR_FUZZ_CHECK(host.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                           "0123456789-._~!$&'()*+,;=%:[]") ==
                    std::string_view::npos);
    QUOR_FUZZ_CHECK(host.find('@') == std::string_view::npos);
  }
  QUOR_FUZZ_CHECK(hosts == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  quor::THttpClient client;
  // A resumed download asks for a range; the offset comes from a file's size.
  client.RangeStart = size % 3 == 0 ? 0 : static_cast<int64_t>(size) * 1000003;
  CheckRequest(client.BuildRequest(url));
  CheckRequest(client.BuildRequest(quor::PercentEncodeUrl(url)));
  return 0;
}
