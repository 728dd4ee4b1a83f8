#include "workers/dispatcher.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace quor {
namespace {

class TPortableDispatcher final : public TMainThreadDispatcher, private TEventWatcher {
 public:
  void Post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_all();
  }

  void Send(std::function<void()> task) override {
    if (IsMainThread()) {
      task();
      return;
    }
    PostAndWait(*this, std::move(task));
  }

  void WaitProcessingMessages(TEvent& done) override {
    const TScopedEventWatch watch(&done, this);
    for (;;) {
      ProcessPending();
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty() || done.IsSet(); });
      if (queue_.empty()) return;  // done, and nothing left that was queued before it
    }
  }

  void ProcessPending() override { RunQueuedTasks(mutex_, queue_); }

  bool IsMainThread() const override { return std::this_thread::get_id() == main_thread_; }

 private:
  void EventSignalled() override {
    // Taking the lock orders the wake-up after the waiter's predicate check.
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
  }

  const std::thread::id main_thread_ = std::this_thread::get_id();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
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

void PostAndWait(TMainThreadDispatcher& dispatcher, std::function<void()> task) {
  std::promise<void> ran;
  std::future<void> ran_future = ran.get_future();
  dispatcher.Post([&] {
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
