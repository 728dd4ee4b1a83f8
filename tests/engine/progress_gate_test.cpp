/*
 * Takes a gate placed before a progress reporter through held, opened and held-again phases,
 * draining the dispatcher before each look at the recorded positions so that posted callbacks have
 * run.
 */
#include "engine/progress_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor {
namespace {

TEST(ProgressGate, HoldsReportsUntilOpenedThenPassesTheLatestFirst) {
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  std::vector<int> positions;
  TProgressReporter reporter(*dispatcher, [&](const TProgressCount& progress) {
    positions.push_back(ScaleProgress(progress, 100));
  });
  reporter.SetSteps(100);
  TProgressGate gate(reporter);
  const TProgressCallback report = gate.Callback();

  // Of the three held reports only 60 survives to the opening; 0 and 30 are overwritten.
  for (int64_t done : {0, 30, 60}) report("archive", done, 100);
  dispatcher->ProcessPending();
  EXPECT_TRUE(positions.empty());
  EXPECT_EQ(reporter.LastReport().Done, 0);  // the reporter saw nothing yet

  gate.Open();
  dispatcher->ProcessPending();
  EXPECT_EQ(positions, std::vector<int>{60});
  report("archive", 100, 100);
  dispatcher->ProcessPending();
  EXPECT_EQ(positions, (std::vector<int>{60, 100}));

  gate.Close();  // held again; reopening passes on only what came after
  // Held although it repeats the last position: opening passes it on as the second 100, ahead of
  // the 0 reported afterwards.
  report("archive", 100, 100);
  gate.Open();
  report("archive", 0, 100);
  dispatcher->ProcessPending();
  EXPECT_EQ(positions, (std::vector<int>{60, 100, 100, 0}));

  TProgressGate untouched(reporter);
  untouched.Open();  // nothing held: nothing passed on
  dispatcher->ProcessPending();
  EXPECT_EQ(positions.size(), 4u);
}

}  // namespace
}  // namespace quor
