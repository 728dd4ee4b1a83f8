#include "workers/thread_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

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

  // Three jobs that each wait until all three have started can only end when they run
  // side by side, each on a thread of its own.
  std::latch all_started(3);
  std::latch all_done(3);
  for (int job = 0; job < 3; ++job) {
    pool.Run([&] {
      all_started.arrive_and_wait();
      all_done.count_down();
    });
  }
  all_done.wait();
  EXPECT_GE(pool.ThreadCount(), 3u);
}

}  // namespace
}  // namespace quor
