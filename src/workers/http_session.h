#pragma once
// What the requests of one run share: connections kept open for the next request to the
// same server (through the same proxy), the proxy chosen for each server, the speed
// limit, and the count of connections opened. Every member is safe from any thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "workers/http_url.h"
#include "workers/net_channel.h"
#include "workers/proxy_route.h"
#include "workers/rate_limit.h"

namespace quor {

class THttpSession {
 public:
  // Connections kept idle, over all servers, and how long one may wait: a server closes
  // idle connections after a while anyway, and one it has closed costs a failed request.
  static constexpr size_t kMaxIdle = 16;
  static constexpr std::chrono::seconds kMaxIdleTime{50};
  // Servers whose proxy is remembered; a run talks to a handful.
  static constexpr size_t kMaxKnownServers = 64;

  // `max_bytes_per_second`: the speed limit over every transfer; 0 for none.
  explicit THttpSession(int64_t max_bytes_per_second = 0);
  THttpSession(const THttpSession&) = delete;
  THttpSession& operator=(const THttpSession&) = delete;

  // An idle connection on `route` (scheme, server and proxy, as the client names them),
  // the one kept last; none when there is none.
  std::unique_ptr<TNetChannel> TakeIdle(const std::string& route);
  // Keeps a connection whose last answer was read to its end for the next request.
  void KeepIdle(const std::string& route, std::unique_ptr<TNetChannel> channel);
  void CloseIdle();

  // None without a speed limit. A request keeps the limit it took for as long as it runs.
  std::shared_ptr<TRateLimit> Limit() const;
  // From the next request on; 0 for none.
  void SetSpeedLimit(int64_t max_bytes_per_second);

  // The options' proxy setting (empty: the system's settings); from the next request on.
  void SetProxySetting(const std::string& configured);
  // The proxy for requests to `url`'s server, resolved once per server and setting (on
  // Windows a resolution may search the network). Throws TProxySettingError.
  std::optional<TProxy> ProxyFor(const std::string& url, const THttpUrl& parsed);

  void CountOpened();
  // Connections opened by the requests of this session.
  size_t Opened() const;

 private:
  struct TIdle {
    std::string Route;
    std::unique_ptr<TNetChannel> Channel;
    std::chrono::steady_clock::time_point Since;
  };
  void DropExpired(std::chrono::steady_clock::time_point now);

  mutable std::mutex mutex_;
  std::shared_ptr<TRateLimit> limit_;
  std::string proxy_setting_;
  std::map<std::string, std::optional<TProxy>> proxies_;  // by scheme and server
  std::deque<TIdle> idle_;                                // oldest first
  size_t opened_ = 0;
};

}  // namespace quor
