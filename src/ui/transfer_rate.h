#pragma once
// The rate of a transfer over its last few seconds, from reports of how many bytes are
// done so far. Reports may come in bursts (a whole archive at once), stop for a while (a
// stalled server) or go back (a new run): the rate is the bytes done within a window of
// recent time divided by that time, with the count between two reports taken to have
// grown evenly. So a burst is spread over the time since the report before it, and a
// stall lets the rate fall to nothing within the window.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "shell/progress.h"

namespace quor {

using TSteadyTime = std::chrono::steady_clock::time_point;
// Where the hosts read the time; tests give one they move by hand.
using TProgressClock = std::function<TSteadyTime()>;

class TTransferRate {
 public:
  using TDuration = std::chrono::steady_clock::duration;

  // `window`: how far back the rate looks. `warm_up`: how long the reports must have run
  // before a rate is given at all (a first fraction of a second says little).
  explicit TTransferRate(TDuration window = std::chrono::seconds(5),
                         TDuration warm_up = std::chrono::seconds(1));

  // `done` bytes were done at `when`. A count below the last one starts afresh from it;
  // a time before the last report's counts as the last report's.
  void Add(TSteadyTime when, int64_t done);
  // Forgets every report.
  void Reset();

  // Bytes per second as of `now`; none before the warm-up has passed.
  std::optional<double> BytesPerSecond(TSteadyTime now) const;
  // How many reports it holds: never more than about window / 100 ms, however many came.
  std::size_t Kept() const { return samples_.size(); }

 private:
  struct TSample {
    TSteadyTime When;
    int64_t Done = 0;
  };
  // The count at `when`, growing evenly between reports and held after the last one.
  double DoneAt(TSteadyTime when) const;

  TDuration window_;
  TDuration warm_up_;
  // Oldest first; one at most before the window, as the anchor of its start. Reports
  // closer together than kResolution share one sample, so at most window / kResolution
  // are kept however often they come.
  std::deque<TSample> samples_;
};

// Whole seconds until `bytes` are done at `bytes_per_second`, rounded up; none when the
// rate is not known or not positive, or nothing (or less than nothing) is left.
std::optional<int64_t> SecondsLeft(const TProgressCount& bytes,
                                   std::optional<double> bytes_per_second);

}  // namespace quor
