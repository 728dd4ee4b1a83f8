#include "net/http_url.h"

#include <utility>

#include "shell/codepage_1251.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

bool NeedsEscape(unsigned char byte) {
  return byte <= 0x20 || byte == '"' || byte == '%' || byte == '<' || byte == '>' ||
         (byte >= 0x5B && byte <= 0x60) || byte >= 0x7B;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where the brackets of an IPv6 literal host stand in an http:// or https:// address;
// npos for both when it has none.
std::pair<size_t, size_t> HostBrackets(std::string_view url) {
  constexpr std::pair<size_t, size_t> kNone{std::string_view::npos, std::string_view::npos};
  if (!IsUrl(url)) return kNone;
  const size_t start = url.find("://") + 3;
  const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  const size_t open = at == std::string_view::npos ? 0 : at + 1;
  if (open >= authority.size() || authority[open] != '[') return kNone;
  const size_t close = authority.find(']', open);
  if (close == std::string_view::npos) return kNone;
  return {start + open, start + close};
}

}  // namespace

std::string PercentEncodeUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const std::string bytes = Utf8ToCp1251(url);
  const auto [open, close] = HostBrackets(bytes);
  std::string encoded;
  encoded.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto byte = static_cast<unsigned char>(c);
    if (NeedsEscape(byte) && i != open && i != close) {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    } else {
      encoded += c;
    }
  }
  return encoded;
}

std::string PercentDecode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

bool ParseHttpUrl(std::string_view url, THttpUrl& parsed, std::string* why) {
  parsed = THttpUrl();
  if (!IsUrl(url)) return false;
  parsed.Tls = url[4] == 's' || url[4] == 'S';
  if (parsed.Tls) parsed.Port = 443;
  std::string_view rest = url.substr(parsed.Tls ? 8 : 7);
  const size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  const std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  parsed.Target =
      after.empty() || after.front() != '/' ? "/" + std::string(after) : std::string(after);

  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const size_t colon = userinfo.find(':');
    parsed.HasCredentials = true;
    parsed.User = PercentDecode(userinfo.substr(0, colon));
    if (colon != std::string_view::npos)
      parsed.Password = PercentDecode(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }

  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    parsed.Host = std::string(authority.substr(1, close - 1));
    const std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return false;
      port_text = tail.substr(1);
    }
  } else {
    const size_t colon = authority.rfind(':');
    parsed.Host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
    if (parsed.Host.find(':') != std::string::npos) {
      if (why) *why = "An IPv6 address in a web address must be in brackets ([...])";
      parsed = THttpUrl();
      return false;
    }
  }
  if (parsed.Host.empty()) return false;
  if (!port_text.empty()) {
    uint32_t port = 0;
    for (const char c : port_text) {
      if (c < '0' || c > '9' || port > 65535) return false;
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return false;
    parsed.Port = static_cast<uint16_t>(port);
  }
  return true;
}

std::string HostAndPort(const THttpUrl& url) {
  std::string text = url.Host.find(':') != std::string::npos ? "[" + url.Host + "]" : url.Host;
  if (url.Port != (url.Tls ? 443 : 80)) text += ":" + std::to_string(url.Port);
  return text;
}

}  // namespace quor
