#include "net/proxy_rules.h"

#include <algorithm>

#include "shell/text_utils.h"

namespace quor {
namespace {

constexpr std::string_view kListSeparators = ", \t\r\n";
constexpr std::string_view kWindowsListSeparators = "; \t\r\n";

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Calls `visit` with each non-empty piece of `list` between separators, until it gives
// true; whether one did.
template <class Visit>
bool AnyListEntry(std::string_view list, std::string_view separators, Visit visit) {
  list = list.substr(0, kMaxProxyList);
  while (!list.empty()) {
    const size_t end = list.find_first_of(separators);
    const std::string_view entry = list.substr(0, end);
    if (!entry.empty() && visit(entry)) return true;
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return false;
}

// 1 to 65535 in decimal, at most five digits.
std::optional<uint16_t> ParsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t port = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    port = port * 10 + static_cast<uint32_t>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

// Four decimal parts 0-255 without leading zeros (a resolver may read "010" as octal).
bool IsIpv4Literal(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const size_t end = std::min(text.find('.'), text.size());
    const std::string_view digits = text.substr(0, end);
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
      return false;
    int value = 0;
    for (const char c : digits) {
      if (!IsDigit(c)) return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (part == 3) return end == text.size();
    if (end == text.size()) return false;
    text.remove_prefix(end + 1);
  }
  return false;
}

// Eight groups of up to four hex digits, or fewer with one "::"; the last two may be a
// dotted IPv4 address. No zone ("%eth0"): a proxy address has no use for one.
bool IsIpv6Literal(std::string_view text) {
  if (text.size() < 2 || text.size() > 45) return false;
  size_t i = 0;
  int groups = 0;
  bool compressed = false;
  if (text.substr(0, 2) == "::") {
    compressed = true;
    i = 2;
  } else if (text[0] == ':') {
    return false;
  }
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size() && IsHexDigit(text[end]) && end - i < 5) ++end;
    if (end < text.size() && text[end] == '.') {
      if (!IsIpv4Literal(text.substr(i))) return false;
      groups += 2;
      break;
    }
    if (end == i || end - i > 4) return false;
    ++groups;
    i = end;
    if (i == text.size()) break;
    if (text[i] != ':' || i + 1 == text.size()) return false;
    ++i;
    if (text[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
    }
  }
  return compressed ? groups <= 7 : groups == 8;
}

bool IsIpLiteral(std::string_view host) {
  return IsIpv4Literal(host) || IsIpv6Literal(host);
}

// A label a resolver could read as a number: decimal, octal or "0x" hexadecimal.
bool IsNumericLabel(std::string_view label) {
  if (label.size() > 2 && label[0] == '0' && (label[1] == 'x' || label[1] == 'X'))
    return std::all_of(label.begin() + 2, label.end(), IsHexDigit);
  return std::all_of(label.begin(), label.end(), IsDigit);
}

bool IsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  bool all_numeric = true;
  for (;;) {
    const size_t end = std::min(host.find('.'), host.size());
    const std::string_view label = host.substr(0, end);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label) {
      if (!IsDigit(c) && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-' && c != '_')
        return false;
    }
    all_numeric = all_numeric && IsNumericLabel(label);
    if (end == host.size()) break;
    host.remove_prefix(end + 1);
  }
  // Every label a number: the resolver reads it as an address ("127.1"), and only the
  // plain dotted form is accepted for that.
  return !all_numeric;
}

std::string_view WithoutTrailingDot(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  return host;
}

bool IsLoopbackHost(std::string_view host) {
  host = WithoutTrailingDot(host);
  if (EqualsNoCase(host, "localhost") || host == "::1") return true;
  const size_t suffix = std::string_view(".localhost").size();
  if (host.size() > suffix && EqualsNoCase(host.substr(host.size() - suffix), ".localhost"))
    return true;
  return IsIpv4Literal(host) && host.substr(0, 4) == "127.";
}

// '*' for any run of characters, letter case ignored. Backtracks only to the last '*',
// so the work stays within the product of the two lengths.
bool WildcardMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && AsciiLower(pattern[p]) == AsciiLower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool IsProxyHost(std::string_view host) {
  return IsIpv4Literal(host) || IsIpv6Literal(host) || IsHostName(host);
}

bool SplitHostPort(std::string_view entry, std::string_view& host, std::optional<uint16_t>& port) {
  port.reset();
  std::string_view port_text;
  bool has_port = false;
  if (!entry.empty() && entry.front() == '[') {
    const size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    host = entry.substr(1, close - 1);
    const std::string_view tail = entry.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return false;
      port_text = tail.substr(1);
      has_port = true;
    }
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    const size_t colon = entry.find(':');
    host = entry.substr(0, colon);
    port_text = entry.substr(colon + 1);
    has_port = true;
  } else {
    host = entry;  // a name, or an IPv6 literal without brackets (and so without a port)
  }
  if (has_port) {
    port = ParsePort(port_text);
    if (!port) return false;
  }
  return true;
}

bool ParseProxyTarget(std::string_view url, TProxyTarget& target) {
  target = TProxyTarget();
  if (StartsWithNoCase(url, "http://")) {
    url.remove_prefix(7);
  } else if (StartsWithNoCase(url, "https://")) {
    url.remove_prefix(8);
    target.Https = true;
    target.Port = 443;
  } else {
    return false;
  }
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host;
  std::optional<uint16_t> port;
  if (!SplitHostPort(authority, host, port) || host.empty()) return false;
  if (host.find(':') != std::string_view::npos && authority.front() != '[') return false;
  target.Host = AsciiLowerCopy(host);
  if (port) target.Port = *port;
  return true;
}

bool NoProxyMatches(std::string_view no_proxy, const TProxyTarget& target) {
  const std::string_view host = WithoutTrailingDot(target.Host);
  const bool host_is_name = !IsIpLiteral(host);
  return AnyListEntry(no_proxy, kListSeparators, [&](std::string_view entry) {
    if (entry == "*") return true;
    std::string_view pattern;
    std::optional<uint16_t> port;
    if (!SplitHostPort(entry, pattern, port)) return false;
    if (port && *port != target.Port) return false;
    if (pattern.substr(0, 2) == "*.") pattern.remove_prefix(1);
    if (!pattern.empty() && pattern.front() == '.') pattern.remove_prefix(1);
    pattern = WithoutTrailingDot(pattern);
    if (pattern.empty()) return false;
    if (EqualsNoCase(host, pattern)) return true;
    // A name below the entry's, on a label boundary ("a.example.com", not "badexample.com").
    // An address matches only itself: "0.0.1" must not cover "10.0.0.1".
    return host_is_name && host.size() > pattern.size() &&
           host[host.size() - pattern.size() - 1] == '.' &&
           EqualsNoCase(host.substr(host.size() - pattern.size()), pattern);
  });
}

std::optional<TProxy> ProxyFromEnvironment(const TProxyTarget& target,
                                           const TEnvironmentLookup& lookup) {
  const auto value_of = [&](const char* name) -> const char* {
    const char* value = lookup(name);
    return value && *value ? value : nullptr;
  };
  // The upper-case HTTP_PROXY is never read: a CGI program gets each request header
  // "Proxy: ..." as the variable HTTP_PROXY, so whoever sends the request would choose
  // the proxy. HTTPS_PROXY has no such double.
  const char* name = target.Https ? "https_proxy" : "http_proxy";
  const char* value = value_of(name);
  if (!value && target.Https) {
    name = "HTTPS_PROXY";
    value = value_of(name);
  }
  if (!value) return std::nullopt;

  const char* no_proxy = value_of("no_proxy");
  if (!no_proxy) no_proxy = value_of("NO_PROXY");
  if (no_proxy && NoProxyMatches(no_proxy, target)) return std::nullopt;

  TProxy proxy;
  if (!ParseProxyAddress(StripAsciiWhitespace(value), proxy)) {
    throw TProxySettingError(std::string("The ") + name +
                             " environment variable is not a usable proxy address "
                             "(expected http://[user:password@]host[:port])");
  }
  return proxy;
}

std::string_view ProxyListEntry(std::string_view list, bool https) {
  std::string_view found;
  AnyListEntry(list, kWindowsListSeparators, [&](std::string_view entry) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      found = entry;
      return true;
    }
    if (!EqualsNoCase(entry.substr(0, equals), https ? "https" : "http")) return false;
    found = entry.substr(equals + 1);
    return true;
  });
  return found;
}

bool BypassListMatches(std::string_view list, const TProxyTarget& target) {
  const std::string_view host = WithoutTrailingDot(target.Host);
  const bool loopback_kept = AnyListEntry(list, kWindowsListSeparators, [](std::string_view entry) {
    return EqualsNoCase(entry, "<-loopback>");
  });
  if (!loopback_kept && IsLoopbackHost(host)) return true;
  return AnyListEntry(list, kWindowsListSeparators, [&](std::string_view entry) {
    if (EqualsNoCase(entry, "<local>")) return host.find_first_of(".:") == std::string_view::npos;
    if (entry.front() == '<') return false;
    if (const size_t scheme_end = entry.find("://"); scheme_end != std::string_view::npos) {
      if (!EqualsNoCase(entry.substr(0, scheme_end), target.Https ? "https" : "http")) return false;
      entry.remove_prefix(scheme_end + 3);
    }
    std::string_view pattern;
    std::optional<uint16_t> port;
    if (!SplitHostPort(entry, pattern, port)) return false;
    if (port && *port != target.Port) return false;
    return WildcardMatches(WithoutTrailingDot(pattern), host);
  });
}

}  // namespace quor
