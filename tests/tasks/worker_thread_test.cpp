/*
 * Runs small functions as a worker's job and checks what passes between the worker and the main
 * thread: completion, failures, posted and sent tasks, and cancellation. The test body plays the
 * main thread, and the tasks a worker hands over run while it is inside WaitProcessingMessages.
 * Plain locals that the worker's function writes are read only after that wait, so they need no
 * lock. Each test is repeated for every kind of dispatcher.
 */
#include "tasks/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/dispatchers.h"

namespace quor {
namespace {

// A worker whose work is a function, for exercising the framework itself.
class TLambdaWork : public TCommonThread {
 public:
  TLambdaWork(TMainThreadDispatcher& dispatcher, std::function<void(TLambdaWork&)> work)
      : TCommonThread(dispatcher), work_(std::move(work)) {}
  using TWaitingThread::Dispatcher;

 protected:
  ~TLambdaWork() override = default;

 private:
  void DoWork() override { work_(*this); }
  std::function<void(TLambdaWork&)> work_;
};
using TLambdaThread = TWorker<TLambdaWork>;

class WorkerThread : public ::testing::TestWithParam<test::TDispatcherKind> {
 protected:
  // Made on the thread that runs the test body, which is the one the tests take as the main
  // thread.
  std::unique_ptr<TMainThreadDispatcher> dispatcher = GetParam().Make();
};

TEST_P(WorkerThread, WaitEndsWhenWorkEndsWithoutAnyMessage) {
  bool ran = false;
  TLambdaThread worker(*dispatcher, [&](TLambdaWork&) { ran = true; });
  worker.WaitProcessingMessages();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(worker.DoneEvent.IsSet());
  EXPECT_FALSE(worker.Error);
}

TEST_P(WorkerThread, FailuresAreRecordedNotThrown) {
  TLambdaThread failing(*dispatcher, [](TLambdaWork&) { throw std::runtime_error("disk full"); });
  failing.WaitProcessingMessages();
  ASSERT_TRUE(failing.Error);
  EXPECT_EQ(failing.ErrorMessage(), "disk full");
  EXPECT_TRUE(failing.DoneEvent.IsSet());

  // A thrown value that is not a std::exception, here an int, leaves Error unset, yet the worker
  // must still reach its done state.
  TLambdaThread odd(*dispatcher, [](TLambdaWork&) { throw 42; });
  odd.WaitProcessingMessages();
  EXPECT_FALSE(odd.Error);
  EXPECT_TRUE(odd.DoneEvent.IsSet());
}

TEST_P(WorkerThread, TasksRunOnTheMainThreadInTheOrderTheyWereMade) {
  const auto main_id = std::this_thread::get_id();
  std::vector<int> order;
  bool all_on_main = true;
  TLambdaThread worker(*dispatcher, [&](TLambdaWork& self) {
    for (int i = 0; i < 200; ++i) {
      // The index is captured by value because a posted task may run after the loop has moved on.
      auto record = [&, i] {
        all_on_main = all_on_main && std::this_thread::get_id() == main_id;
        order.push_back(i);
      };
      // Tasks 49, 99, 149 and 199 are sent, the others posted. When the Send for 49 returns, the
      // 49 posted tasks and the sent one have run, so the size is 50; the worker may read it
      // without a lock because nothing more is queued until it goes on.
      if (i % 50 == 49) {
        self.Dispatcher().Send(record);  // waits, and must not overtake the posted ones
        EXPECT_EQ(order.size(), static_cast<size_t>(i + 1));
      } else {
        self.Dispatcher().Post(record);
      }
    }
  });
  worker.WaitProcessingMessages();
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_TRUE(all_on_main);
}

TEST_P(WorkerThread, CancellationSetDuringTheWaitReachesTheWorker) {
  TEvent cancel;
  std::atomic<int> rounds{0};
  TLambdaThread worker(*dispatcher, [&](TLambdaWork& self) {
    // As a Cancel click would: the main thread sets the event while it waits.
    self.Dispatcher().Post([&] { cancel.Set(); });
    // Ends only once the cancellation is seen; a worker that missed it would spin on and the test
    // would hang.
    while (!self.IsCancelled()) {
      ++rounds;
      std::this_thread::yield();
    }
  });
  worker.CancelEvent = &cancel;
  worker.WaitProcessingMessages();
  EXPECT_TRUE(cancel.IsSet());
  EXPECT_FALSE(worker.Error);
}

TEST_P(WorkerThread, SendFromTheMainThreadRunsAtOnceAndPassesFailuresOn) {
  int value = 0;
  // The main thread is not processing messages here, so a Send that queued the task and waited for
  // it would never return.
  dispatcher->Send([&] { value = 7; });
  EXPECT_EQ(value, 7);
  std::string caught;
  TLambdaThread worker(*dispatcher, [&](TLambdaWork& self) {
    try {
      // The exception is thrown on the main thread and has to come out of Send on the worker,
      // which catches it there.
      self.Dispatcher().Send([] { throw std::runtime_error("from main"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
  });
  worker.WaitProcessingMessages();
  EXPECT_EQ(caught, "from main");
}

INSTANTIATE_TEST_SUITE_P(Dispatchers, WorkerThread, ::testing::ValuesIn(test::AllDispatchers()),
                         [](const auto& test) { return test.param.Name; });

}  // namespace
}  // namespace quor
