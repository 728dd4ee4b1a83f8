#include "tasks/progress_reporter.h"

#include <cmath>

namespace quor {

TProgressReporter::TProgressReporter(TMainThreadDispatcher& dispatcher, int max,
                                     std::function<void(int)> apply)
    : dispatcher_(dispatcher), max_(max), apply_(std::move(apply)) {}

int TProgressReporter::PositionFor(int64_t done, int64_t total, int max) {
  if (total <= 0) return 0;
  const double quotient = static_cast<double>(done) / static_cast<double>(total);
  const double position = std::nearbyint(static_cast<double>(max) * quotient);  // halves to even
  if (position > max) return max;
  return position < 0 ? 0 : static_cast<int>(position);
}

TProgressReporter::TReport TProgressReporter::LastReport() const {
  std::lock_guard lock(report_mutex_);
  return last_report_;
}

bool TProgressReporter::ReportProgress(const std::string& name, int64_t done, int64_t total) {
  {
    std::lock_guard lock(report_mutex_);
    last_report_ = {name, done, total};
  }
  const int position = PositionFor(done, total, max_);
  const auto apply = [this, position] { apply_(position); };
  if (done == 0 || done == total) {
    position_ = position;
    dispatcher_.Send(apply);
  } else if (position != position_.exchange(position)) {
    // Compared with the last position handed over rather than the one on screen, so a
    // position still waiting in the queue is not queued twice.
    dispatcher_.Post(apply);
  }
  return true;
}

}  // namespace quor
