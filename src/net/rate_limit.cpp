/*
 * Keeps a balance of byte tokens that elapsed time raises, up to the capacity, and grants lower.
 * Take credits the time since the last refill, then grants bytes or returns a wait; it never
 * sleeps itself. The mutex covers both balance and timestamp.
 */
#include "net/rate_limit.h"

#include <algorithm>
#include <cmath>

namespace quor {

TRateLimit::TRateLimit(int64_t bytes_per_second)
    : rate_(std::max<int64_t>(bytes_per_second, 1)),
      capacity_(std::max(static_cast<double>(rate_) / 10.0, 1.0)),
      tokens_(capacity_),
      filled_(std::chrono::steady_clock::now()) {}

void TRateLimit::Refill(std::chrono::steady_clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - filled_).count();
  filled_ = now;
  if (seconds > 0) tokens_ = std::min(capacity_, tokens_ + seconds * static_cast<double>(rate_));
}

TRateLimit::TGrant TRateLimit::Take(size_t want) {
  std::lock_guard lock(mutex_);
  Refill(std::chrono::steady_clock::now());
  // Waiting for a useful amount rather than for every single byte keeps the receives (and
  // the wake-ups of every waiting connection) few.
  const double useful = std::min({static_cast<double>(want), capacity_ / 4.0 + 1.0, capacity_});
  // Without the cap at the capacity, a rate of 1 byte/s could ask for 1.25 tokens from a bucket
  // that holds 1.
  if (tokens_ >= useful) {
    const auto granted =
        static_cast<size_t>(std::min(static_cast<double>(want), std::floor(tokens_)));
    tokens_ -= static_cast<double>(granted);
    return {granted, {}};
  }
  // At 1000000 bytes/s an empty bucket makes a want of 65536 wait for 25001 tokens: 25.001 ms,
  // rounded up to 26.
  const double seconds = (useful - tokens_) / static_cast<double>(rate_);
  return {0, std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(
                                                        std::chrono::duration<double>(seconds)))};
}

void TRateLimit::GiveBack(size_t bytes) {
  std::lock_guard lock(mutex_);
  tokens_ = std::min(capacity_, tokens_ + static_cast<double>(bytes));
}

}  // namespace quor
