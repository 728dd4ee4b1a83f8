#pragma once
// The rate of a piece of work (bytes downloaded, read or compressed) as the console
// programs show it, and the time its rest takes at that rate. The caller gives the clock's
// readings, so the meter is a plain calculation.

#include <chrono>
#include <cstdint>
#include <optional>

namespace quor {

class TRateMeter {
 public:
  using TClock = std::chrono::steady_clock;

  // A new count of the work done, read at `now`. A count below the last one starts a
  // new measure (another piece of work began).
  void Add(int64_t done, TClock::time_point now);
  // Starts a new measure from `done` at `now`.
  void Restart(int64_t done, TClock::time_point now);
  // Units per second: smoothed over the readings half a second or more apart, so one
  // burst does not swing it; 0 until there is such a pair.
  double PerSecond() const { return rate_; }
  // Whole seconds (rounded up) the rest of `total` takes at the rate; none without a rate.
  std::optional<int64_t> SecondsLeft(int64_t total) const;

 private:
  static constexpr auto kWindow = std::chrono::milliseconds(500);

  bool started_ = false;
  int64_t mark_done_ = 0;  // the reading the next rate is measured from
  TClock::time_point mark_time_{};
  int64_t done_ = 0;  // the latest reading
  double rate_ = 0;
};

}  // namespace quor
