#include "tasks/dispatcher.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quor {
namespace {

// Posted tasks are mostly progress reports, which can come by the hundred thousand in a
// run of many small files. Waking the main thread for each would cost a thread switch per
// report, so a post wakes the waiting main thread only when it has been idle for a while:
// right after running tasks, the main thread sleeps for at most kGatherPosts and then
// runs everything that arrived meanwhile, in order. Sent tasks and the awaited event wake
// it at once.
class TPortableDispatcher final : public TMainThreadDispatcher, private TEventWatcher {
 public:
  static constexpr std::chrono::milliseconds kGatherPosts{10};

  void Post(std::function<void()> task) override { Enqueue(std::move(task), false); }

  void Send(std::function<void()> task) override {
    if (IsMainThread()) {
      task();
      return;
    }
    PostAndWait([this](std::function<void()> queued) { Enqueue(std::move(queued), true); },
                std::move(task));
  }

  void WaitProcessingMessages(TEvent& done) override {
    const TScopedEventWatch watch(&done, this);
    for (;;) {
      ProcessPending();
      std::unique_lock lock(mutex_);
      if (queue_.empty() && !done.IsSet()) {
        // Posts that arrive within the gathering time are taken together at its end.
        gathering_ = true;
        wake_.wait_for(lock, kGatherPosts, [&] { return urgent_ || done.IsSet(); });
        gathering_ = false;
      }
      wake_.wait(lock, [&] { return !queue_.empty() || done.IsSet(); });
      urgent_ = false;
      if (queue_.empty()) return;  // done, and nothing left that was queued before it
    }
  }

  void ProcessPending() override { RunQueuedTasks(mutex_, queue_); }

  bool IsMainThread() const override { return std::this_thread::get_id() == main_thread_; }

 private:
  void Enqueue(std::function<void()> task, bool urgent) {
    bool wake;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
      urgent_ = urgent_ || urgent;
      wake = urgent || !gathering_;
    }
    if (wake) wake_.notify_all();
  }

  void EventSignalled() override {
    // Taking the lock orders the wake-up after the waiter's predicate check.
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
  }

  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool gathering_ = false;  // the main thread takes posts together at the end of a pause
  bool urgent_ = false;     // a sent task waits in the queue
};

std::mutex g_dispatcher_mutex;
TMainThreadDispatcher* g_dispatcher = nullptr;
std::unique_ptr<TMainThreadDispatcher> g_default_dispatcher;

}  // namespace

void RunQueuedTasks(std::mutex& mutex, std::deque<std::function<void()>>& queue) {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex);
      if (queue.empty()) return;
      task = std::move(queue.front());
      queue.pop_front();
    }
    task();
  }
}

void PostAndWait(const std::function<void(std::function<void()>)>& post,
                 std::function<void()> task) {
  std::promise<void> ran;
  std::future<void> ran_future = ran.get_future();
  post([&] {
    try {
      task();
      ran.set_value();
    } catch (...) {
      ran.set_exception(std::current_exception());
    }
  });
  ran_future.get();
}

std::unique_ptr<TMainThreadDispatcher> MakePortableDispatcher() {
  return std::make_unique<TPortableDispatcher>();
}

TMainThreadDispatcher& MainDispatcher() {
  std::lock_guard lock(g_dispatcher_mutex);
  if (!g_dispatcher) {
    g_default_dispatcher = MakePortableDispatcher();
    g_dispatcher = g_default_dispatcher.get();
  }
  return *g_dispatcher;
}

void SetMainDispatcher(TMainThreadDispatcher* dispatcher) {
  std::lock_guard lock(g_dispatcher_mutex);
  g_dispatcher = dispatcher;
}

}  // namespace quor
