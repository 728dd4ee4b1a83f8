#pragma once
// The main thread's task queue. Workers never touch the window or the host: they hand
// tasks to the main thread, which runs them while it waits for the worker.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "tasks/event.h"

namespace quor {

class TMainThreadDispatcher {
 public:
  virtual ~TMainThreadDispatcher() = default;

  // Queues `task` for the main thread and returns at once.
  virtual void Post(std::function<void()> task) = 0;
  // Queues `task` behind everything posted before it and waits until the main thread has
  // run it; on the main thread itself it runs the task at once.
  virtual void Send(std::function<void()> task) = 0;
  // Main thread only: waits until `done` is set, meanwhile running every task (and, in
  // a window program, every window message) that reaches the main thread. Returns at
  // once when `done` is set, even if nothing else arrives.
  virtual void WaitProcessingMessages(TEvent& done) = 0;
  // Main thread only: runs what is pending without waiting.
  virtual void ProcessPending() = 0;
  // True on the thread that created the dispatcher.
  virtual bool IsMainThread() const = 0;
};

// Send for dispatchers that queue in one FIFO: queues the task through `post` and waits
// on the caller's thread until it has run, passing on what it threw.
void PostAndWait(const std::function<void(std::function<void()>)>& post,
                 std::function<void()> task);

// Runs the tasks of `queue` one at a time, taking each out under `mutex` and running it
// without the lock, until the queue is empty.
void RunQueuedTasks(std::mutex& mutex, std::deque<std::function<void()>>& queue);

// A dispatcher over a mutex, a condition variable and a FIFO queue, for programs without
// a window; the thread that creates it is its main thread.
std::unique_ptr<TMainThreadDispatcher> MakePortableDispatcher();

// The dispatcher the workers use. A program installs its own before it starts workers;
// without one, a portable dispatcher is created for the first thread that asks.
TMainThreadDispatcher& MainDispatcher();
void SetMainDispatcher(TMainThreadDispatcher* dispatcher);

}  // namespace quor
