#pragma once
// Turns the workers' progress reports into the current file's progress, applied on the
// main thread. The start (done = 0) and the end (done = total) of each piece of work are
// applied before the worker goes on; in between only a change of at least one step (a
// `steps`-th of the total, as the host can show it) is passed on, without waiting. All
// reports travel through the dispatcher's one queue, so they are applied in the order they
// were made.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "shell/progress.h"
#include "tasks/dispatcher.h"
#include "tasks/worker_thread.h"

namespace quor {

class TProgressReporter {
 public:
  // `apply` runs on the main thread with each report passed on.
  TProgressReporter(TMainThreadDispatcher& dispatcher,
                    std::function<void(const TProgressCount&)> apply);

  // How finely reports are passed on: a change of at least total ÷ steps (by
  // ScaleProgress). Main thread, while no worker reports.
  void SetSteps(int steps) { steps_ = steps; }
  // Until someone says how finely progress is shown.
  static constexpr int kDefaultSteps = 100;

  // The workers' progress callback; callable from any thread. Always true.
  bool ReportProgress(const std::string& name, int64_t done, int64_t total);
  TProgressCallback Callback() {
    return [this](const std::string& name, int64_t done, int64_t total) {
      return ReportProgress(name, done, total);
    };
  }

  // Main thread, while no worker reports: the file's progress was set directly (by the
  // update run); keeps the reporter's view of what was handed over right.
  void ProgressSet(const TProgressCount& progress) { step_ = ScaleProgress(progress, steps_); }

  // The last report as it was made (for hosts that show bytes and rates).
  struct TReport {
    std::string Name;
    int64_t Done = 0;
    int64_t Total = 0;
  };
  TReport LastReport() const;

 private:
  TMainThreadDispatcher& dispatcher_;
  const std::function<void(const TProgressCount&)> apply_;
  std::atomic<int> steps_{kDefaultSteps};
  std::atomic<int> step_{0};  // the step of the last report handed to the main thread
  mutable std::mutex report_mutex_;
  TReport last_report_;
};

}  // namespace quor
