#pragma once
// Turns the workers' progress reports into positions of the current-file bar, applied on
// the main thread. The start (done = 0) and the end (done = total) of each piece of work
// are applied before the worker goes on; in between only a change of at least one step
// is passed on, without waiting. All reports travel through the dispatcher's one queue,
// so they are applied in the order they were made.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tasks/dispatcher.h"
#include "tasks/worker_thread.h"

namespace quor {

class TProgressReporter {
 public:
  // `apply` runs on the main thread with each position (0 to `max`).
  TProgressReporter(TMainThreadDispatcher& dispatcher, int max, std::function<void(int)> apply);

  // The workers' progress callback; callable from any thread. Always true.
  bool ReportProgress(const std::string& name, int64_t done, int64_t total);
  TProgressCallback Callback() {
    return [this](const std::string& name, int64_t done, int64_t total) {
      return ReportProgress(name, done, total);
    };
  }

  // Main thread, while no worker reports: the bar was set directly (by the update run);
  // keeps the reporter's view of the bar right.
  void PositionSet(int position) { position_ = position; }

  // The last report as it was made (for hosts that show bytes and rates).
  struct TReport {
    std::string Name;
    int64_t Done = 0;
    int64_t Total = 0;
  };
  TReport LastReport() const;

  // round(max * done / total), halves to even, limited to max; 0 when total <= 0.
  static int PositionFor(int64_t done, int64_t total, int max);

 private:
  TMainThreadDispatcher& dispatcher_;
  const int max_;
  const std::function<void(int)> apply_;
  std::atomic<int> position_{0};  // the last position handed to the main thread
  mutable std::mutex report_mutex_;
  TReport last_report_;
};

}  // namespace quor
