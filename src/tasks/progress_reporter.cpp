#include "tasks/progress_reporter.h"

namespace quor {

TProgressReporter::TProgressReporter(TMainThreadDispatcher& dispatcher,
                                     std::function<void(const TProgressCount&)> apply)
    : dispatcher_(dispatcher), apply_(std::move(apply)) {}

TProgressReporter::TReport TProgressReporter::LastReport() const {
  std::lock_guard lock(report_mutex_);
  return last_report_;
}

bool TProgressReporter::ReportProgress(const std::string& name, int64_t done, int64_t total) {
  {
    std::lock_guard lock(report_mutex_);
    last_report_ = {name, done, total};
  }
  const TProgressCount progress{done, total};
  const int step = ScaleProgress(progress, steps_);
  const auto apply = [this, progress] { apply_(progress); };
  if (done == 0 || done == total) {
    step_ = step;
    dispatcher_.Send(apply);
  } else if (step != step_.exchange(step)) {
    // Compared with the last step handed over rather than the one shown, so a step still
    // waiting in the queue is not queued twice.
    dispatcher_.Post(apply);
  }
  return true;
}

}  // namespace quor
