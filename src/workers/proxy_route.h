#pragma once
// Which proxy a request goes through, and the tunnel a proxy opens for TLS.
//
// The order: a proxy the options name (`<proxy>`) over everything else; otherwise the
// system's settings: on Windows the user's proxy settings and automatic detection
// (WinHTTP's resolution for the address), natively the http_proxy / https_proxy /
// no_proxy environment variables (the lower-case names over the upper-case ones).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "workers/net_socket.h"

namespace quor {

struct TProxy {
  std::string Host;  // without brackets for an IPv6 literal
  uint16_t Port = 8080;
  bool HasCredentials = false;
  std::string User;      // percent-decoded; never logged
  std::string Password;  // percent-decoded; never logged
};

// Reads a proxy address: "http://[user:password@]host[:port][/]" or the bare
// "host[:port]". False for anything else (another scheme, a path, a malformed port).
bool ParseProxyAddress(std::string_view text, TProxy& proxy);

// The proxy for `url` (http:// or https://), none for a direct connection. `configured`
// is the options' proxy address (empty when none is set; "direct" turns proxies off).
std::optional<TProxy> ResolveProxy(const std::string& url, const std::string& configured);

// The header line that carries the proxy's Basic credentials ("Proxy-Authorization:
// Basic ...\r\n"), empty without credentials.
std::string ProxyAuthorizationLine(const TProxy& proxy);

// Asks the proxy, over `socket` already connected to it, for a tunnel to host:port
// ("CONNECT"). Throws TSocketError when the proxy refuses (its status in the message,
// never the credentials) or breaks off.
void OpenProxyTunnel(TSocket& socket, const TProxy& proxy, const std::string& host, uint16_t port,
                     int timeout_ms);

}  // namespace quor
