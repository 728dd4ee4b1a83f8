#pragma once
// How long the next network wait may take: a fixed time for each wait, or whatever is left
// of one time for a whole exchange (a TLS handshake), so that a peer that answers a little
// at a time cannot stretch it.

#include <algorithm>
#include <chrono>
#include <climits>
#include <optional>
#include <string>

#include "net/net_socket.h"

namespace quor {

class TWaitLimit {
 public:
  static TWaitLimit EachWait(int timeout_ms) { return TWaitLimit(timeout_ms, std::nullopt); }
  static TWaitLimit AllWaits(int timeout_ms) {
    return TWaitLimit(timeout_ms, TClock::now() + std::chrono::milliseconds(timeout_ms));
  }

  // The time-out for the next wait of `what`; throws TSocketError "<what>: timed out" when
  // the time for all waits is used up.
  int NextMs(const std::string& what) const {
    if (!deadline_) return timeout_ms_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - TClock::now());
    if (left.count() <= 0) throw TSocketError(what + ": timed out", TNetFault::TimedOut);
    return static_cast<int>(std::min<long long>(left.count(), INT_MAX));
  }

 private:
  using TClock = std::chrono::steady_clock;
  TWaitLimit(int timeout_ms, std::optional<TClock::time_point> deadline)
      : timeout_ms_(timeout_ms), deadline_(deadline) {}

  int timeout_ms_;
  std::optional<TClock::time_point> deadline_;
};

}  // namespace quor
