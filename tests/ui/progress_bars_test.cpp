#include "ui/progress_bars.h"

#include <gtest/gtest.h>

#include "ui/layout.h"

namespace quor {
namespace {

constexpr int kMax = kProgressBar.Bounds.Width;

TEST(FileBar, FollowsTheWorkInItsOwnUnits) {
  struct TCase {
    TProgressCount File;
    int Expected;
  };
  constexpr TCase kCases[] = {
      {{0, 1000}, 0},
      {{500, 1000}, 214} /* 214.5 -> 214 */,
      {{1000, 1000}, kMax},
      {{2000, 1000}, kMax} /* more than the total: full */,
      {{0, 0}, 0} /* an empty file ends at 0, not full */,
      {{7, 0}, 0},
      {{7, -1}, 0} /* a size not known */,
      {kAllDone, kMax},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.File.Done << "/" << c.File.Total);
    EXPECT_EQ(FileBarPosition(c.File, kMax), c.Expected);
  }
}

TRunProgress RunAt(TProgressCount items, bool complete = false, TProgressCount bytes = {}) {
  TRunProgress run;
  run.Items = items;
  run.Bytes = bytes;
  run.Complete = complete;
  return run;
}

TEST(TotalBar, FillsItemByItemAndIsFullOnlyWhenTheRunIsComplete) {
  struct TCase {
    TRunProgress Run;
    int Expected;
  };
  const TCase cases[] = {
      {RunAt({1, 3}), 143},
      {RunAt({2, 3}), 286},
      {RunAt({3, 3}), kMax},
      {RunAt({0, 3}), 0},
      // Nothing counted (a reset, or a run that ended badly): empty.
      {{}, 0},
      // Bytes alone do not move the bar.
      {RunAt({1, 3}, false, {900, 1000}), 143},
      // A run that ended well is full, one over an empty list too.
      {RunAt({0, 0}, true), kMax},
      {RunAt({1, 3}, true), kMax},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Run.Items.Done << "/" << c.Run.Items.Total
                                    << (c.Run.Complete ? " complete" : ""));
    EXPECT_EQ(TotalBarPosition(c.Run, kProgressBarTotal.Bounds.Width), c.Expected);
  }
  EXPECT_EQ(RunBarShare(RunAt({0, 0}, true)), kAllDone);
  EXPECT_EQ(RunBarShare(RunAt({2, 5})), (TProgressCount{2, 5}));
}

TEST(TotalBar, OnceThePlanIsKnownFollowsTheBytesAndTheFilesPutInPlace) {
  TRunProgress run;
  run.Items = {16000, 16000};  // the checks ran ahead, all done
  run.Files = {0, 4};
  run.Bytes = {0, 4 << 20};
  EXPECT_EQ(TotalBarPosition(run, 400), 0);
  run.Bytes.Done = 2 << 20;
  const int half_of_the_bytes = TotalBarPosition(run, 400);
  EXPECT_GT(half_of_the_bytes, 150);
  EXPECT_LT(half_of_the_bytes, 200);
  run.Files.Done = 2;
  EXPECT_EQ(TotalBarPosition(run, 400), 200);
  // Failed attempts may bring more than the plan: the bar never passes its end before the
  // run is complete, nor goes back.
  run.Bytes.Done = 9 << 20;
  run.Files.Done = 3;
  EXPECT_LT(TotalBarPosition(run, 400), 400);
  EXPECT_GT(TotalBarPosition(run, 400), 200);
  run.Complete = true;
  EXPECT_EQ(TotalBarPosition(run, 400), 400);
}

}  // namespace
}  // namespace quor
