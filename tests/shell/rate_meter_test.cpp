#include "shell/rate_meter.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

using namespace std::chrono_literals;

TEST(RateMeter, MeasuresOverHalfSecondsAndSmoothsTheChange) {
  const TRateMeter::TClock::time_point start{};
  TRateMeter meter;
  meter.Add(0, start);
  meter.Add(400, start + 100ms);  // too soon to tell
  EXPECT_EQ(meter.PerSecond(), 0);
  EXPECT_EQ(meter.SecondsLeft(1000), std::nullopt);
  meter.Add(1000, start + 1s);
  EXPECT_DOUBLE_EQ(meter.PerSecond(), 1000);
  EXPECT_EQ(meter.SecondsLeft(5000), 4);
  EXPECT_EQ(meter.SecondsLeft(5001), 5);  // rounded up
  EXPECT_EQ(meter.SecondsLeft(900), 0);   // done already
  meter.Add(3000, start + 2s);            // 2000/s now: the rate moves a part of the way
  EXPECT_DOUBLE_EQ(meter.PerSecond(), 0.7 * 1000 + 0.3 * 2000);
}

TEST(RateMeter, AFallingCountStartsAnewMeasure) {
  const TRateMeter::TClock::time_point start{};
  TRateMeter meter;
  meter.Add(0, start);
  meter.Add(1000, start + 1s);
  ASSERT_GT(meter.PerSecond(), 0);
  meter.Add(10, start + 2s);  // the next file
  EXPECT_EQ(meter.PerSecond(), 0);
  meter.Add(510, start + 3s);
  EXPECT_DOUBLE_EQ(meter.PerSecond(), 500);
  meter.Restart(0, start + 4s);
  EXPECT_EQ(meter.PerSecond(), 0);
}

}  // namespace
}  // namespace quor
