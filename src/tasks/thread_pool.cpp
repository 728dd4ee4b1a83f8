#include "tasks/thread_pool.h"

namespace quor {

TThreadPool::~TThreadPool() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TThreadPool::Run(std::function<void()> job) {
  bool start_thread;
  {
    const std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Every queued job needs an idle thread of its own.
    start_thread = jobs_.size() > idle_;
    if (start_thread) {
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (...) {
        // The job was not taken: it must not run later behind the caller's back.
        jobs_.pop_back();
        throw;
      }
    }
  }
  if (!start_thread) wake_.notify_one();
}

size_t TThreadPool::ThreadCount() {
  const std::lock_guard lock(mutex_);
  return threads_.size();
}

size_t TThreadPool::BusyCount() {
  const std::lock_guard lock(mutex_);
  return threads_.size() - idle_;
}

void TThreadPool::Serve() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job holds is released before the thread waits again
    lock.lock();
  }
}

TThreadPool& WorkerThreads() {
  static TThreadPool pool;
  return pool;
}

}  // namespace quor
