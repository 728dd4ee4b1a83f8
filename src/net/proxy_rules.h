#pragma once
// The text forms of the system's proxy settings, read without the system: the
// environment's http_proxy / https_proxy / no_proxy, and Windows' proxy and bypass
// lists. Kept apart from the platform files so both builds test every rule.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy_route.h"

namespace quor {

// What of a request address a proxy choice looks at.
struct TProxyTarget {
  bool Https = false;
  std::string Host;  // lower case, without brackets for an IPv6 literal
  uint16_t Port = 80;
};

// Longest list read (no_proxy, a proxy or bypass list); what lies past it is ignored.
inline constexpr size_t kMaxProxyList = 65536;

// Splits an http:// or https:// address (scheme in any letter case). False for another
// scheme, an empty host or a malformed port.
bool ParseProxyTarget(std::string_view url, TProxyTarget& target);

// Whether a host (as in TProxyTarget) is a name, a dotted IPv4 address or an IPv6
// literal that a request line or a proxy address may carry. Text that a resolver would
// read as a number in another form ("127.1", "0x7f.0.0.1") is none of these.
bool IsProxyHost(std::string_view host);

// Splits "host[:port]" or "[host][:port]" (the host then without its brackets); an
// unbracketed host with more than one ':' is taken whole, as an IPv6 literal without a
// port. False when the brackets do not close or a port is there but not 1-65535.
bool SplitHostPort(std::string_view text, std::string_view& host, std::optional<uint16_t>& port);

// Whether the no_proxy list exempts the target. Entries are separated by commas or
// blanks: "*" exempts everything; a name exempts itself and every name below it
// ("example.com" and ".example.com" both cover "a.example.com" and "example.com", and
// so does "*.example.com"); an IP address exempts only itself ("::1" or "[::1]"); an
// entry may end in ":port" to exempt that port only. Letter case does not count.
bool NoProxyMatches(std::string_view no_proxy, const TProxyTarget& target);

// A variable's value, null when it is not set.
using TEnvironmentLookup = std::function<const char*(const char* name)>;

// The proxy the environment names for the target, none when it names none or no_proxy
// exempts the target. An empty variable counts as not set. Throws TProxySettingError
// when the variable that decides holds no usable address.
std::optional<TProxy> ProxyFromEnvironment(const TProxyTarget& target,
                                           const TEnvironmentLookup& lookup);

// The entry of a Windows proxy list that serves the target's scheme: entries are
// separated by ';' or blanks, either "scheme=address" or a bare address for every
// scheme; the first that applies wins. Empty when none does.
std::string_view ProxyListEntry(std::string_view list, bool https);

// Whether a Windows bypass list exempts the target. Entries are separated by ';' or
// blanks: "<local>" covers names without a dot; otherwise a pattern where '*' stands
// for any run of characters, matched against the host without letter case, with an
// optional "scheme://" before and ":port" after that must then match too. Loopback
// hosts are exempt unless the list holds "<-loopback>", as the system's own clients do.
bool BypassListMatches(std::string_view list, const TProxyTarget& target);

// The system's proxy for `url`: the platform part of ResolveProxy.
std::optional<TProxy> SystemProxy(const std::string& url, const TProxyTarget& target);

}  // namespace quor
