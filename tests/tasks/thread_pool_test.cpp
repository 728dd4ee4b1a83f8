#include "tasks/thread_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "support/wait.h"

namespace quor {
namespace {

TEST(ThreadPool, ReusesIdleThreadsAndNeverMakesAJobWaitForAnother) {
  TThreadPool pool;
  for (int round = 0; round < 20; ++round) {
    std::promise<void> ran;
    pool.Run([&] { ran.set_value(); });
    ran.get_future().wait();
  }
  // A thread that ended its job a moment ago may not be idle yet; the pool then starts
  // another, but never one per job.
  EXPECT_LT(pool.ThreadCount(), 10u);
}

TEST(ThreadPool, JobsRunSideBySideEachOnAThreadOfItsOwn) {
  // Three jobs that each wait until all three have started can only all see that when
  // they run side by side. The waits are bounded so that a pool that queues a job behind
  // another fails here instead of hanging; the bound is no measure of speed.
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int saw_all = 0;
  int finished = 0;
  TThreadPool pool;  // after the state its jobs use: its end waits for them
  for (int job = 0; job < 3; ++job) {
    pool.Run([&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      if (changed.wait_for(lock, std::chrono::seconds(30), [&] { return started == 3; })) ++saw_all;
      ++finished;
      changed.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished == 3; });
  }
  EXPECT_EQ(saw_all, 3);
  EXPECT_GE(pool.ThreadCount(), 3u);
}

TEST(ThreadPool, CountsTheThreadsBusyWithAJob) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool go = false;
  TThreadPool pool;
  for (int job = 0; job < 3; ++job) {
    pool.Run([&] {
      std::unique_lock lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&] { return go; });
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started == 3; });
  }
  EXPECT_EQ(pool.BusyCount(), 3u);
  {
    std::lock_guard lock(mutex);
    go = true;
  }
  changed.notify_all();
  // A thread counts as idle again once it waits for the next job.
  EXPECT_TRUE(test::WaitFor([&] { return pool.BusyCount() == 0; }));
  EXPECT_GE(pool.ThreadCount(), 3u);
}

}  // namespace
}  // namespace quor
