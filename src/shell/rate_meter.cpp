/*
 * Measures from a mark to the latest reading: Add keeps both and updates the rate, from which
 * SecondsLeft estimates the rest.
 */
#include "shell/rate_meter.h"

#include <cmath>

namespace quor {

void TRateMeter::Restart(int64_t done, TClock::time_point now) {
  started_ = true;
  mark_done_ = done;
  mark_time_ = now;
  done_ = done;
  rate_ = 0;
}

void TRateMeter::Add(int64_t done, TClock::time_point now) {
  if (!started_ || done < done_) {
    Restart(done, now);
    return;
  }
  done_ = done;
  const auto elapsed = now - mark_time_;
  // The mark stays put, so close readings add up to a full window, and the division below never
  // sees a zero time.
  if (elapsed < kWindow) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double current = static_cast<double>(done - mark_done_) / seconds;
  // The first rate is taken whole; later ones blend in, so 100 followed by 200 gives 130.
  rate_ = rate_ == 0 ? current : 0.7 * rate_ + 0.3 * current;
  mark_done_ = done;
  mark_time_ = now;
}

std::optional<int64_t> TRateMeter::SecondsLeft(int64_t total) const {
  if (rate_ <= 0) return std::nullopt;
  const int64_t rest = total > done_ ? total - done_ : 0;
  return static_cast<int64_t>(std::ceil(static_cast<double>(rest) / rate_));
}

}  // namespace quor
