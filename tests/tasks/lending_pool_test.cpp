/*
 * Checks that a lending pool makes a new object only when none is free to lend. Loans end with
 * their scope, so the tests steer how many overlap and compare that with the pool's count of
 * objects made.
 */
#include "tasks/lending_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tasks/parallel_run.h"

namespace quor {
namespace {

struct TCounted {
  int Uses = 0;
};

TEST(LendingPool, AnObjectGivenBackIsLentAgainInsteadOfANewOne) {
  TLendingPool<TCounted> pool;
  TCounted* first = nullptr;
  {
    const auto loan = pool.Borrow();
    ++loan->Uses;
    first = &*loan;
  }
  const auto again = pool.Borrow();
  EXPECT_EQ(&*again, first);
  // The count from the first loan is still there: an object is lent again as it was left, not
  // reset.
  EXPECT_EQ(again->Uses, 1);
  EXPECT_EQ(pool.Made(), 1u);
}

TEST(LendingPool, ObjectsOnLoanAtOnceAreDistinct) {
  TLendingPool<TCounted> pool;
  const auto a = pool.Borrow();
  const auto b = pool.Borrow();
  EXPECT_NE(&*a, &*b);
  EXPECT_EQ(pool.Made(), 2u);
}

TEST(LendingPool, AParallelRunMakesNoMoreThanItsThreadsAndNeverSharesOne) {
  TLendingPool<std::atomic<int>> pool;
  std::atomic<bool> shared{false};
  RunParallel(2000, 4, [&](size_t) {
    const auto loan = pool.Borrow();
    if (loan->fetch_add(1) != 0) shared = true;  // another task holds it right now
    std::this_thread::yield();
    loan->fetch_sub(1);
  });
  EXPECT_FALSE(shared.load());
  EXPECT_GE(pool.Made(), 1u);
  // Four threads hold at most four loans at once, so a fifth object would mean a free one was
  // passed over.
  EXPECT_LE(pool.Made(), 4u);
}

}  // namespace
}  // namespace quor
