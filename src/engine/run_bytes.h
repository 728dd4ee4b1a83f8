#pragma once
// The bytes a run's archive and delta downloads have brought, counted as each piece
// reaches its partial file, so that the run's progress (its bytes, rate and time left)
// moves while a large archive is still on its way rather than when it has ended. Every
// byte is counted once, by the download that wrote it, failed attempts included.
//
// The main thread is told (`moved`, posted through the dispatcher) each time the count
// reaches another step of the run's total, the rule the workers' file reports follow
// (ScaleProgress), and never more often.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "tasks/dispatcher.h"

namespace quor {

class TRunBytes {
 public:
  TRunBytes(TMainThreadDispatcher& dispatcher, std::function<void()> moved);
  TRunBytes(const TRunBytes&) = delete;
  TRunBytes& operator=(const TRunBytes&) = delete;

  // Main thread, before the downloads start: the bytes the run will fetch (Total <= 0:
  // nothing is posted), and how finely their count is passed on.
  void SetTotal(int64_t total, int steps);
  // Any thread: `bytes` more reached a partial file. Never waits.
  void Add(int64_t bytes);
  // Every byte counted so far.
  int64_t Arrived() const { return arrived_.load(std::memory_order_relaxed); }

 private:
  TMainThreadDispatcher& dispatcher_;
  const std::function<void()> moved_;
  std::atomic<int64_t> arrived_{0};
  std::atomic<int64_t> total_{0};
  std::atomic<int> steps_{1};
  std::atomic<int> step_{0};  // the step last posted
};

}  // namespace quor
