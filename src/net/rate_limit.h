#pragma once
// A speed limit shared by every transfer of a run: a token bucket that fills at the rate
// and holds at most a tenth of a second's worth, so that over any ten seconds at most 1%
// more than the rate passes, however many connections share it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quor {

class TRateLimit {
 public:
  explicit TRateLimit(int64_t bytes_per_second);

  struct TGrant {
    size_t Bytes = 0;                   // may be received now; 0: wait first
    std::chrono::milliseconds Wait{0};  // when Bytes is 0: how long until asking again helps
  };
  // Up to `want` bytes may be received now, or else how long to wait. Once granted, the
  // bytes count as received; give back what did not arrive.
  TGrant Take(size_t want);
  void GiveBack(size_t bytes);

  int64_t BytesPerSecond() const { return rate_; }

 private:
  void Refill(std::chrono::steady_clock::time_point now);

  const int64_t rate_;
  const double capacity_;
  std::mutex mutex_;
  double tokens_;
  std::chrono::steady_clock::time_point filled_;
};

}  // namespace quor
