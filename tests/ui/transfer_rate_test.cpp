#include "ui/transfer_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr int64_t kMiB = 1 << 20;

// Times as offsets from one start, so a case reads as a timetable.
TSteadyTime At(double s) {
  return TSteadyTime() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(s));
}

struct TReport {
  double At;
  int64_t Done;
};

TTransferRate Fed(const std::vector<TReport>& reports) {
  TTransferRate rate;  // a window of 5 s, 1 s of warm-up
  for (const TReport& r : reports) rate.Add(At(r.At), r.Done);
  return rate;
}

TEST(TransferRate, IsTheBytesOfTheLastSecondsOverThoseSeconds) {
  struct TCase {
    const char* name;
    std::vector<TReport> reports;
    double now;
    std::optional<double> rate;  // bytes per second
  };
  std::vector<TReport> steady;  // 1 MiB/s, reported every 50 ms for 20 s
  for (int i = 0; i <= 400; ++i) steady.push_back({i * 0.05, i * kMiB / 20});
  const TCase kCases[] = {
      {"nothing reported", {}, 3, std::nullopt},
      {"before the warm-up", {{0, 0}, {0.5, kMiB}}, 0.9, std::nullopt},
      {"within the first window: over the time it spans", {{0, 0}, {2, 4 * kMiB}}, 2, 2.0 * kMiB},
      {"steady", steady, 20, 1.0 * kMiB},
      {"a step of speed: only the last 5 s count",
       {{0, 0}, {10, 10 * kMiB}, {20, 60 * kMiB}},
       20,
       5.0 * kMiB},
      // A whole archive at once after 8 quiet seconds: spread over the time since the
      // report before, not a spike of 16 MiB in one instant.
      {"a burst", {{0, 0}, {8, 16 * kMiB}}, 8, 2.0 * kMiB},
      {"a stall: falls within the window", {{0, 0}, {5, 5 * kMiB}}, 7.5, 0.5 * kMiB},
      {"a stall longer than the window", {{0, 0}, {5, 5 * kMiB}}, 11, 0.0},
      {"the count went back: counted afresh from there",
       {{0, 0}, {3, 9 * kMiB}, {4, 1 * kMiB}, {6, 3 * kMiB}},
       6,
       1.0 * kMiB},
      {"a report out of time order counts as the last one's time",
       {{0, 0}, {4, 4 * kMiB}, {3, 6 * kMiB}},
       4,
       1.5 * kMiB},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> rate = Fed(c.reports).BytesPerSecond(At(c.now));
    ASSERT_EQ(rate.has_value(), c.rate.has_value());
    if (rate) {
      EXPECT_NEAR(*rate, *c.rate, 1e-6 * kMiB + 1e-9);
    }
  }
}

TEST(TransferRate, KeepsFewReportsHoweverOftenTheyCome) {
  // A report every millisecond for a minute, at 1 MiB/s: the rate is right and no more
  // than a report per 100 ms of the 5 s window is kept.
  TTransferRate rate;
  size_t most = 0;
  for (int i = 0; i <= 60000; ++i) {
    rate.Add(At(i / 1000.0), i * kMiB / 1000);
    most = std::max(most, rate.Kept());
  }
  EXPECT_LE(most, 53u);
  EXPECT_NEAR(*rate.BytesPerSecond(At(60)), kMiB, 1e-3 * kMiB);
  rate.Reset();
  EXPECT_FALSE(rate.BytesPerSecond(At(61)).has_value());
  rate.Add(At(61), 0);
  rate.Add(At(63), 2 * kMiB);
  EXPECT_NEAR(*rate.BytesPerSecond(At(63)), kMiB, 1e-6 * kMiB);
}

TEST(TransferRate, TimeLeftIsWhatRemainsOverTheRateRoundedUp) {
  struct TCase {
    const char* name;
    TProgressCount bytes;
    std::optional<double> rate;
    std::optional<int64_t> seconds;
  };
  const TCase kCases[] = {
      {"even", {10, 110}, 10.0, 10},
      {"rounded up", {10, 111}, 10.0, 11},
      {"the total grew", {10, 510}, 10.0, 50},
      {"rate not known", {10, 110}, std::nullopt, std::nullopt},
      {"stalled", {10, 110}, 0.0, std::nullopt},
      {"done", {110, 110}, 10.0, std::nullopt},
      {"more done than in all", {120, 110}, 10.0, std::nullopt},
      {"a crawl beyond telling", {0, int64_t{1} << 62}, 1e-6, std::nullopt},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SecondsLeft(c.bytes, c.rate), c.seconds);
  }
}

}  // namespace
}  // namespace quor
