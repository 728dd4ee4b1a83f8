#include "engine/progress_gate.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor {
namespace {

TEST(ProgressGate, HoldsReportsUntilOpenedThenPassesTheLatestFirst) {
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  std::vector<int> positions;
  TProgressReporter reporter(*dispatcher, 100,
                             [&](int position) { positions.push_back(position); });
  TProgressGate gate(reporter);
  const TProgressCallback report = gate.Callback();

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

  TProgressGate untouched(reporter);
  untouched.Open();  // nothing held: nothing passed on
  dispatcher->ProcessPending();
  EXPECT_EQ(positions.size(), 2u);
}

}  // namespace
}  // namespace quor
