#include "tasks/parallel_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "tasks/thread_pool.h"

namespace quor {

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
  // The helpers come from the workers' pool; the caller waits for every one of them on
  // the way out, since they work on its locals. Their count is shared with them, so the
  // last one may still touch it after the caller has gone on.
  struct THelpers {
    std::mutex Mutex;
    std::condition_variable Done;
    size_t Running = 0;
  };
  const auto helpers = std::make_shared<THelpers>();
  for (size_t i = 1; i < threads; ++i) {
    {
      const std::lock_guard lock(helpers->Mutex);
      ++helpers->Running;
    }
    try {
      WorkerThreads().Run([&work, helpers] {
        work();
        const std::lock_guard lock(helpers->Mutex);
        if (--helpers->Running == 0) helpers->Done.notify_all();
      });
    } catch (const std::system_error&) {
      // No thread left: the others take its share.
      const std::lock_guard lock(helpers->Mutex);
      --helpers->Running;
      break;
    }
  }
  work();
  {
    std::unique_lock lock(helpers->Mutex);
    helpers->Done.wait(lock, [&] { return helpers->Running == 0; });
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace quor
