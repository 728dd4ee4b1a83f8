#include "tasks/parallel_run.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quor {
namespace {

// Joins every thread on the way out, also when starting a later one failed: the threads
// work on the caller's locals and must not outlive them.
class TThreadGroup {
 public:
  TThreadGroup() = default;
  TThreadGroup(const TThreadGroup&) = delete;
  TThreadGroup& operator=(const TThreadGroup&) = delete;
  ~TThreadGroup() {
    for (std::thread& thread : threads_) thread.join();
  }

  template <typename F>
  void Start(F&& body) {
    threads_.emplace_back(std::forward<F>(body));
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

unsigned EffectiveJobs(unsigned jobs) {
  if (jobs == 0) jobs = std::thread::hardware_concurrency();
  return std::max(jobs, 1u);
}

void RunParallel(size_t count, unsigned jobs, const std::function<void(size_t)>& task) {
  if (count == 0) return;
  const size_t threads = std::min<size_t>(EffectiveJobs(jobs), count);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  std::exception_ptr error;

  const auto work = [&] {
    while (!failed.load(std::memory_order_relaxed)) {
      const size_t index = next.fetch_add(1);
      if (index >= count) return;
      try {
        task(index);
      } catch (...) {
        const std::lock_guard lock(error_mutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  {
    TThreadGroup group;
    for (size_t i = 1; i < threads; ++i) group.Start(work);
    work();
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace quor
