/*
 * Exercises running numbered tasks on a chosen number of threads: each index runs once, an empty
 * run calls nothing, and a task's exception comes out of the call itself. The last test covers how
 * a requested job count becomes a real one.
 */
#include "tasks/parallel_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quor {
namespace {

TEST(RunParallel, RunsEveryTaskExactlyOnceOnAnyThreadCount) {
  for (const unsigned jobs : {0u, 1u, 3u, 64u}) {
    SCOPED_TRACE(jobs);
    // 1000 divides evenly by neither 3 nor 64, so a split that dropped the remainder would leave
    // some counts at 0.
    std::vector<std::atomic<int>> runs(1000);
    RunParallel(runs.size(), jobs, [&](size_t index) { ++runs[index]; });
    for (size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << i;
  }
}

TEST(RunParallel, NoTasksMeansNoCalls) {
  bool called = false;
  RunParallel(0, 4, [&](size_t) { called = true; });
  EXPECT_FALSE(called);
}

TEST(RunParallel, UsesSeveralThreadsWhenAllowed) {
  // Two tasks that each wait for the other to start can only both finish on two threads.
  std::atomic<int> started{0};
  RunParallel(2, 2, [&](size_t) {
    ++started;
    while (started.load() < 2) std::this_thread::yield();
  });
  EXPECT_EQ(started.load(), 2);
}

TEST(RunParallel, TheFirstFailureIsRethrownAfterEveryThreadEnded) {
  for (const unsigned jobs : {1u, 4u}) {
    SCOPED_TRACE(jobs);
    std::atomic<int> running{0};
    std::atomic<int> peak_after_failure{0};
    try {
      RunParallel(200, jobs, [&](size_t index) {
        ++running;
        if (index == 5) {
          // The throw skips the decrement below, so the failing task takes itself off the count
          // first; otherwise the count could not return to 0.
          --running;
          throw std::runtime_error("task 5 failed");
        }
        --running;
      });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "task 5 failed");
      // Read as soon as the exception arrives: a task still inside its body on another thread
      // would show here as a count above 0.
      peak_after_failure = running.load();
    }
    EXPECT_EQ(peak_after_failure.load(), 0);
  }
}

TEST(RunParallel, OnOneThreadNothingStartsAfterTheFailure) {
  std::vector<size_t> started;
  EXPECT_THROW(RunParallel(100, 1,
                           [&](size_t index) {
                             started.push_back(index);
                             if (index == 5) throw std::runtime_error("task 5 failed");
                           }),
               std::runtime_error);
  // The failing index is recorded before it throws, so the list ends with 5, and 6 to 99 never
  // begin.
  EXPECT_EQ(started, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(EffectiveJobs, ZeroMeansOnePerProcessor) {
  EXPECT_GE(EffectiveJobs(0), 1u);
  // hardware_concurrency may return 0 when the number is not known, hence the floor of 1.
  EXPECT_EQ(EffectiveJobs(0), std::max(std::thread::hardware_concurrency(), 1u));
  EXPECT_EQ(EffectiveJobs(1), 1u);
  EXPECT_EQ(EffectiveJobs(7), 7u);
}

}  // namespace
}  // namespace quor
