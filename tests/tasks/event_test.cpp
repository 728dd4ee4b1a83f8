#include "tasks/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace quor {
namespace {

// A watcher that keeps the setter busy after the event already reads as set.
class TSlowWatcher final : public TEventWatcher {
 public:
  void EventSignalled() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ++calls;
  }
  std::atomic<int> calls{0};
};

TEST(Event, SetResetAndWatchers) {
  TEvent event;
  TSlowWatcher watcher;
  EXPECT_FALSE(event.IsSet());
  event.AddWatcher(&watcher);
  event.Set();
  EXPECT_TRUE(event.IsSet());
  event.Wait();  // returns at once once set
  EXPECT_EQ(watcher.calls, 1);
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  event.RemoveWatcher(&watcher);
  event.Set();
  EXPECT_EQ(watcher.calls, 1);  // no longer watched
}

// Whoever waits for an event may destroy it as soon as the wait returns, even while the
// setting thread is still calling the event's watchers; otherwise the setter goes on
// with a destroyed event (a hang, a crash or a sanitizer report).
TEST(Event, AWaiterMayDestroyTheEventOnceItsWaitReturns) {
  TSlowWatcher watcher;
  for (int round = 0; round < 20; ++round) {
    auto event = std::make_unique<TEvent>();
    event->AddWatcher(&watcher);
    std::thread setter([raw = event.get()] { raw->Set(); });
    event->Wait();
    // The watcher list cannot be edited by the waiter without RemoveWatcher, which waits
    // for the setter too; leave it and destroy the event outright.
    event.reset();
    setter.join();
  }
  EXPECT_EQ(watcher.calls, 20);  // each setter went through its watchers to the end
}

}  // namespace
}  // namespace quor
