#pragma once
// Holds back the progress reports of a worker that runs behind the update loop, so the
// file bar keeps showing what the loop is busy with, and lets them through once the loop
// waits for that worker: the latest held report first, then every later one as made.

#include <cstdint>
#include <mutex>
#include <string>

#include "tasks/progress_reporter.h"
#include "tasks/worker_thread.h"

namespace quor {

class TProgressGate {
 public:
  explicit TProgressGate(TProgressReporter& reporter) : reporter_(reporter) {}
  TProgressGate(const TProgressGate&) = delete;
  TProgressGate& operator=(const TProgressGate&) = delete;

  // The worker's callback; the gate must outlive the worker.
  TProgressCallback Callback();

  // Main thread: from now on reports reach the reporter. Opening an open gate does
  // nothing.
  void Open();
  // Holds the reports again, from now on. Any thread: a gate used again for another
  // piece of work is closed by the worker that takes it up.
  void Close();

 private:
  bool Report(const std::string& name, int64_t done, int64_t total);

  TProgressReporter& reporter_;
  std::mutex mutex_;
  bool open_ = false;
  bool held_ = false;
  TProgressReporter::TReport latest_;
};

}  // namespace quor
