#include "net/proxy_route.h"

#include "net/http_url.h"
#include "net/proxy_rules.h"
#include "shell/text_utils.h"
#include "trust/base64.h"

namespace quor {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The characters a user or password may hold unescaped in an address.
bool IsUserInfoChar(char c) {
  constexpr std::string_view kMarks = "-._~!$&'()*+,;=";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kMarks.find(c) != std::string_view::npos;
}

// Percent-decodes a user or password. Every '%' must start two hex digits, and what it
// decodes to must not be a control byte (they have no place in a Basic credential).
bool DecodeUserInfo(std::string_view text, std::string& decoded) {
  decoded.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return false;
      c = static_cast<char>(high * 16 + low);
      i += 2;
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) return false;
    } else if (!IsUserInfoChar(c)) {
      return false;
    }
    decoded += c;
  }
  return true;
}

}  // namespace

bool ParseProxyAddress(std::string_view text, TProxy& proxy) {
  proxy = TProxy();
  if (text.empty() || text.size() > kMaxProxyAddress) return false;
  if (StartsWithNoCase(text, "http://")) {
    text.remove_prefix(7);
  } else if (text.find("://") != std::string_view::npos) {
    return false;  // a proxy spoken to some other way (https, socks)
  }
  if (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.find_first_of("/?#") != std::string_view::npos) return false;

  TProxy parsed;
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = text.substr(0, at);
    const size_t colon = userinfo.find(':');
    if (!DecodeUserInfo(userinfo.substr(0, colon), parsed.User) || parsed.User.empty())
      return false;
    if (colon != std::string_view::npos &&
        !DecodeUserInfo(userinfo.substr(colon + 1), parsed.Password))
      return false;
    // Basic credentials join the two with ':', so the user cannot hold one.
    if (parsed.User.find(':') != std::string::npos) return false;
    parsed.HasCredentials = true;
    text.remove_prefix(at + 1);
  }

  std::string_view host;
  std::optional<uint16_t> port;
  if (!SplitHostPort(text, host, port)) return false;
  // An IPv6 literal only in brackets, and nothing else in them.
  const bool bracketed = !text.empty() && text.front() == '[';
  if (bracketed != (host.find(':') != std::string_view::npos) || !IsProxyHost(host)) return false;
  if (port) parsed.Port = *port;
  parsed.Host = std::string(host);
  proxy = std::move(parsed);
  return true;
}

bool IsUsableProxySetting(std::string_view configured) {
  configured = StripAsciiWhitespace(configured);
  TProxy ignored;
  return configured.empty() || EqualsNoCase(configured, "direct") ||
         ParseProxyAddress(configured, ignored);
}

std::optional<TProxy> ResolveProxy(const std::string& url, const std::string& configured) {
  TProxyTarget target;
  if (!ParseProxyTarget(url, target)) {
    // Only an address that is not for this client goes without a proxy; one it cannot
    // read is never sent around the proxy.
    if (!IsUrl(url)) return std::nullopt;
    throw TSocketError("No proxy can be chosen for an address that does not read: " + url);
  }
  const std::string_view setting = StripAsciiWhitespace(configured);
  if (setting.empty()) return SystemProxy(url, target);
  if (EqualsNoCase(setting, "direct")) return std::nullopt;
  TProxy proxy;
  if (!ParseProxyAddress(setting, proxy)) {
    throw TProxySettingError(
        "The proxy in the options is not a usable proxy address "
        "(expected http://[user:password@]host[:port] or \"direct\")");
  }
  return proxy;
}

std::string ProxyAuthorizationLine(const TProxy& proxy) {
  if (!proxy.HasCredentials) return {};
  return "Proxy-Authorization: Basic " + ToBase64(proxy.User + ":" + proxy.Password) + "\r\n";
}

}  // namespace quor
