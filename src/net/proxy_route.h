#pragma once
// Which proxy a request goes through, and the tunnel a proxy opens for TLS.
//
// The order: a proxy the options name (`<proxy>`) over everything else; otherwise the
// system's settings: on Windows the user's proxy settings and automatic detection
// (WinHTTP's resolution for the address), natively the http_proxy / https_proxy /
// no_proxy environment variables (the lower-case names over the upper-case ones).
//
// A setting that names a proxy this program cannot use never sends the request around
// it: ResolveProxy throws TProxySettingError, and the request fails with its message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/net_socket.h"

namespace quor {

struct TProxy {
  std::string Host;  // without brackets for an IPv6 literal
  uint16_t Port = 8080;
  bool HasCredentials = false;
  std::string User;      // percent-decoded; never logged
  std::string Password;  // percent-decoded; never logged
};

// A proxy setting that cannot be used: an address of another scheme or malformed, in the
// options, the environment or the system's settings. The message names where the setting
// came from, never its value, which may hold credentials.
class TProxySettingError : public TSocketError {
 public:
  explicit TProxySettingError(const std::string& what) : TSocketError(what, TNetFault::Proxy) {}
};

// Longest proxy address read; longer text is not an address.
inline constexpr size_t kMaxProxyAddress = 2048;

// Reads a proxy address: "http://[user[:password]@]host[:port][/]" or the bare
// "[user[:password]@]host[:port]". The host is a name, a dotted IPv4 address or a
// bracketed IPv6 literal; the port 1-65535 (8080 when none is given); the user and
// password are percent-decoded and may hold no control byte, the user no ':'. False for
// anything else (another scheme, a path, blanks, a malformed escape, host or port).
bool ParseProxyAddress(std::string_view text, TProxy& proxy);

// Whether ResolveProxy accepts `configured` as the options' proxy: empty, "direct" or an
// address ParseProxyAddress reads (blanks around it ignored). For the options reader, to
// refuse a bad value when it loads it rather than at the first request.
bool IsUsableProxySetting(std::string_view configured);

// The proxy for `url` (http:// or https://), none for a direct connection. `configured`
// is the options' proxy address (empty when none is set; "direct" turns proxies off);
// without it the system's settings decide. Throws TProxySettingError when the setting
// that decides names no usable proxy. An address of another scheme gets none; an http://
// or https:// address that does not read (an IPv6 literal without brackets) throws
// TSocketError rather than go around the proxy.
std::optional<TProxy> ResolveProxy(const std::string& url, const std::string& configured);

// The header line that carries the proxy's Basic credentials ("Proxy-Authorization:
// Basic ...\r\n"), empty without credentials.
std::string ProxyAuthorizationLine(const TProxy& proxy);

// Asks the proxy, over `socket` already connected to it, for a tunnel to host:port
// ("CONNECT"). `host` is a name or an address literal (an IPv6 one without brackets).
// The whole exchange is bounded by `timeout_ms`. On return the socket carries the
// tunnel, with nothing of it read. Throws TSocketError when the proxy refuses ("Proxy
// refused the tunnel: 407 ..."; its status in the message, never the credentials),
// answers malformed, sends anything after a 2xx answer, breaks off or takes too long.
void OpenProxyTunnel(TSocket& socket, const TProxy& proxy, const std::string& host, uint16_t port,
                     int timeout_ms);

}  // namespace quor
