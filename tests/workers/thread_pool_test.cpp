#include "workers/thread_pool.h"

#include <gtest/gtest.h>

#include <future>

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

  // Three jobs that each wait for the next one to start can only all end when they run
  // side by side.
  std::promise<void> first, second, third;
  std::shared_future<void> started[] = {first.get_future().share(), second.get_future().share(),
                                        third.get_future().share()};
  std::promise<void> all_done[3];
  pool.Run([&] {
    first.set_value();
    started[1].wait();
    all_done[0].set_value();
  });
  pool.Run([&] {
    second.set_value();
    started[2].wait();
    all_done[1].set_value();
  });
  pool.Run([&] {
    third.set_value();
    started[0].wait();
    all_done[2].set_value();
  });
  for (std::promise<void>& done : all_done) done.get_future().wait();
  EXPECT_GE(pool.ThreadCount(), 3u);
}

}  // namespace
}  // namespace quor
