#include "ui/transfer_rate.h"

#include <algorithm>
#include <cmath>

namespace quor {
namespace {

constexpr auto kResolution = std::chrono::milliseconds(100);

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

}  // namespace

TTransferRate::TTransferRate(TDuration window, TDuration warm_up)
    : window_(window), warm_up_(warm_up) {}

void TTransferRate::Reset() {
  samples_.clear();
}

void TTransferRate::Add(TSteadyTime when, int64_t done) {
  if (!samples_.empty()) {
    const TSample& last = samples_.back();
    if (done < last.Done) samples_.clear();  // counted afresh: what came before says nothing
  }
  if (samples_.empty()) {
    samples_.push_back({when, done});
    return;
  }
  when = std::max(when, samples_.back().When);
  if (when == samples_.back().When) {
    samples_.back().Done = done;  // one instant, one count
  } else if (samples_.size() > 1 && when - samples_[samples_.size() - 2].When < kResolution) {
    // This close to the report before the last, it takes the last one's place. (The first
    // report always stays: it is where the count started.)
    samples_.back() = {when, done};
  } else {
    samples_.push_back({when, done});
  }
  // Only one report before the window is needed: it gives the count at the window's start.
  const TSteadyTime start = when - window_;
  while (samples_.size() > 2 && samples_[1].When <= start) samples_.pop_front();
}

double TTransferRate::DoneAt(TSteadyTime when) const {
  if (when <= samples_.front().When) return static_cast<double>(samples_.front().Done);
  for (std::size_t i = 1; i < samples_.size(); ++i) {
    const TSample& before = samples_[i - 1];
    const TSample& after = samples_[i];
    if (when > after.When) continue;
    const double span = Seconds(after.When - before.When);
    if (span <= 0) return static_cast<double>(after.Done);
    const double share = Seconds(when - before.When) / span;
    return static_cast<double>(before.Done) + share * static_cast<double>(after.Done - before.Done);
  }
  return static_cast<double>(samples_.back().Done);
}

std::optional<double> TTransferRate::BytesPerSecond(TSteadyTime now) const {
  if (samples_.empty()) return std::nullopt;
  now = std::max(now, samples_.back().When);
  const TSteadyTime first = samples_.front().When;
  if (now - first < warm_up_) return std::nullopt;
  // Until the reports span a whole window, the rate is over the time they span.
  const TSteadyTime start = std::max(first, now - window_);
  const double seconds = Seconds(now - start);
  if (seconds <= 0) return std::nullopt;
  return std::max(0.0, (DoneAt(now) - DoneAt(start)) / seconds);
}

std::optional<int64_t> SecondsLeft(const TProgressCount& bytes,
                                   std::optional<double> bytes_per_second) {
  if (!bytes_per_second || !(*bytes_per_second > 0)) return std::nullopt;
  const int64_t left = bytes.Total - bytes.Done;
  if (left <= 0) return std::nullopt;
  const double seconds = std::ceil(static_cast<double>(left) / *bytes_per_second);
  // Beyond any wait worth telling (and beyond what an integer holds).
  if (!(seconds < 1e12)) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

}  // namespace quor
