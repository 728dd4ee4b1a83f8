#include "engine/run_bytes.h"

#include "shell/progress.h"

namespace quor {

TRunBytes::TRunBytes(TMainThreadDispatcher& dispatcher, std::function<void()> moved)
    : dispatcher_(dispatcher), moved_(std::move(moved)) {}

void TRunBytes::SetTotal(int64_t total, int steps) {
  total_ = total;
  steps_ = steps > 0 ? steps : 1;
  step_ = ScaleProgress({Arrived(), total}, steps_);
}

void TRunBytes::Add(int64_t bytes) {
  if (bytes <= 0) return;
  const int64_t arrived = arrived_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
  const int step = ScaleProgress({arrived, total_}, steps_);
  // Only a step past the one last posted is posted: of pieces that reach the same step
  // on two threads at once, one is.
  int posted = step_.load();
  while (step > posted) {
    if (step_.compare_exchange_weak(posted, step)) {
      dispatcher_.Post(moved_);
      return;
    }
  }
}

}  // namespace quor
