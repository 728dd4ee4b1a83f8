#include "tasks/progress_reporter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/dispatchers.h"

namespace quor {
namespace {

class ProgressReporterOrder : public ::testing::TestWithParam<test::TDispatcherKind> {};

// A worker's reports reach the bar in order; the first and the last before the worker
// goes on; repeated pixels only once.
TEST_P(ProgressReporterOrder, AppliesReportsInOrderAndWaitsForTheEnds) {
  auto dispatcher = GetParam().Make();
  std::mutex mutex;
  std::vector<int> applied;
  TProgressReporter reporter(*dispatcher, [&](const TProgressCount& progress) {
    EXPECT_TRUE(dispatcher->IsMainThread());
    std::lock_guard lock(mutex);
    applied.push_back(ScaleProgress(progress, 429));
  });
  reporter.SetSteps(429);
  const auto applied_count = [&] {
    std::lock_guard lock(mutex);
    return applied.size();
  };
  TEvent done;
  std::thread worker([&] {
    reporter.ReportProgress("f", 0, 1000);
    EXPECT_EQ(applied_count(), 1u);  // sent: already on the bar
    for (int64_t d = 1; d < 1000; ++d) reporter.ReportProgress("f", d, 1000);
    reporter.ReportProgress("f", 1000, 1000);
    {
      std::lock_guard lock(mutex);
      EXPECT_EQ(applied.back(), 429);
    }
    reporter.ReportProgress("empty", 0, 0);
    reporter.ReportProgress("empty", 0, 0);
    done.Set();
  });
  dispatcher->WaitProcessingMessages(done);
  worker.join();
  // 0 (sent), one post per new pixel up to 429, 429 again (the end is always sent), then
  // the empty file's 0 twice.
  ASSERT_EQ(applied.size(), 1u + 429u + 1u + 2u);
  for (size_t i = 0; i <= 429; ++i) EXPECT_EQ(applied[i], static_cast<int>(i));
  EXPECT_EQ(std::vector<int>(applied.end() - 3, applied.end()), (std::vector<int>{429, 0, 0}));
}

// Between the ends, a report is passed on when it has moved by a step of the host's, and it
// arrives as it was made (done and total, not a step), so the host scales it itself.
TEST_P(ProgressReporterOrder, PassesOnOneReportPerStepOfTheHost) {
  auto dispatcher = GetParam().Make();
  std::mutex mutex;
  std::vector<TProgressCount> applied;
  TProgressReporter reporter(*dispatcher, [&](const TProgressCount& progress) {
    std::lock_guard lock(mutex);
    applied.push_back(progress);
  });
  constexpr int kSteps = 10;
  constexpr int64_t kTotal = 1000;
  reporter.SetSteps(kSteps);
  TEvent done;
  std::thread worker([&] {
    for (int64_t d = 0; d <= kTotal; ++d) reporter.ReportProgress("f", d, kTotal);
    done.Set();
  });
  dispatcher->WaitProcessingMessages(done);
  worker.join();

  // The first report of each new step, and the two ends.
  std::vector<TProgressCount> expected = {{0, kTotal}};
  int step = 0;
  for (int64_t d = 1; d < kTotal; ++d) {
    const int now = ScaleProgress({d, kTotal}, kSteps);
    if (now != step) expected.push_back({d, kTotal});
    step = now;
  }
  expected.push_back({kTotal, kTotal});
  EXPECT_EQ(applied, expected);
  EXPECT_EQ(applied.size(), 1u + kSteps + 1u);
  EXPECT_EQ(applied[1], (TProgressCount{51, kTotal}));  // 0.5 rounds to 0, 0.51 to 1
  const TProgressReporter::TReport last = reporter.LastReport();
  EXPECT_EQ(last.Name, "f");
  EXPECT_EQ(last.Done, kTotal);

  // A file's progress set on the main thread counts as handed over: the same step again
  // is not passed on, another one is.
  applied.clear();
  reporter.ProgressSet({500, kTotal});
  reporter.ReportProgress("g", 510, kTotal);
  reporter.ReportProgress("g", 600, kTotal);
  dispatcher->ProcessPending();
  EXPECT_EQ(applied, (std::vector<TProgressCount>{{600, kTotal}}));
}

INSTANTIATE_TEST_SUITE_P(Dispatchers, ProgressReporterOrder,
                         ::testing::ValuesIn(test::AllDispatchers()),
                         [](const auto& test) { return test.param.Name; });

}  // namespace
}  // namespace quor
