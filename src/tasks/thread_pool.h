#pragma once
// Threads kept for the workers. An update run starts a few workers for every file it
// repairs, and starting a thread for each costs more than all the work of a small file;
// a finished worker's thread waits here for the next one instead.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quor {

class TThreadPool {
 public:
  TThreadPool() = default;
  // Waits for the running jobs and ends every thread.
  ~TThreadPool();
  TThreadPool(const TThreadPool&) = delete;
  TThreadPool& operator=(const TThreadPool&) = delete;

  // Runs `job` on an idle thread, starting a new one when none is idle, so jobs never
  // wait for each other. Throws std::system_error when no thread can be started; the job
  // is then not run.
  void Run(std::function<void()> job);

  size_t ThreadCount();
  // Threads busy with a job now (the others wait for one).
  size_t BusyCount();

 private:
  void Serve();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

// The pool of the workers.
TThreadPool& WorkerThreads();

}  // namespace quor
