#pragma once
// Addresses as the download worker requests them.

#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

// Escapes as %XX (upper-case hex) every byte in 0x00-0x20, '"', '%', '<', '>', 0x5B-0x60,
// 0x7B-0xFF; every other byte passes, and so do the brackets around an IPv6 literal host
// of an http:// or https:// address (escaped, they would make it no address). Text is
// first turned into code page 1251, the form the operator's server names its files in (so
// a Cyrillic letter becomes one %XX).
std::string PercentEncodeUrl(std::string_view url);

// Decodes %XX sequences; anything else (a lone '%' too) is kept as it is.
std::string PercentDecode(std::string_view text);

struct THttpUrl {
  bool Tls = false;    // https://
  std::string Host;    // without brackets for an IPv6 literal
  uint16_t Port = 80;  // 443 for https:// unless the address names one
  bool HasCredentials = false;
  std::string User;      // percent-decoded
  std::string Password;  // percent-decoded
  std::string Target;    // "/" + everything after the host part, query included
};

// Splits an http:// or https:// address (scheme in any letter case). False for another
// scheme, an empty host, a malformed port, or an IPv6 literal without its brackets (where
// its address ends and its port starts cannot be told), with the reason in `why` when
// given.
bool ParseHttpUrl(std::string_view url, THttpUrl& parsed, std::string* why = nullptr);

// The port written only when it is not the scheme's own: "host", "host:8080", "[::1]:81".
std::string HostAndPort(const THttpUrl& url);

}  // namespace quor
