#include "tasks/progress_reporter.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/dispatchers.h"

namespace quor {
namespace {

TEST(ProgressReporter, PositionRoundsHalvesToEvenAndStaysInRange) {
  struct Case {
    int64_t done, total;
    int expected;
  };
  const Case cases[] = {
      {0, 100, 0},
      {100, 100, 429},
      {1, 2, 214} /* 214.5 -> 214 */,
      {3, 2, 429},
      {5, 0, 0},
      {5, -1, 0},
      {1, 858, 0} /* 0.5 -> 0 */,
      {3, 858, 2} /* 1.5 -> 2 */,
      {int64_t{1} << 40, int64_t{1} << 41, 214},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    EXPECT_EQ(TProgressReporter::PositionFor(c.done, c.total, 429), c.expected);
  }
}

class ProgressReporterOrder : public ::testing::TestWithParam<test::TDispatcherKind> {};

// A worker's reports reach the bar in order; the first and the last before the worker
// goes on; repeated pixels only once.
TEST_P(ProgressReporterOrder, AppliesReportsInOrderAndWaitsForTheEnds) {
  auto dispatcher = GetParam().Make();
  std::mutex mutex;
  std::vector<int> applied;
  TProgressReporter reporter(*dispatcher, 429, [&](int position) {
    EXPECT_TRUE(dispatcher->IsMainThread());
    std::lock_guard lock(mutex);
    applied.push_back(position);
  });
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

INSTANTIATE_TEST_SUITE_P(Dispatchers, ProgressReporterOrder,
                         ::testing::ValuesIn(test::AllDispatchers()),
                         [](const auto& test) { return test.param.Name; });

}  // namespace
}  // namespace quor
