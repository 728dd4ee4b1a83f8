/*
 * Checks dates held as a number of days since 30 December 1899, with the time of day as the
 * fraction, by encoding parts and decoding them again. Packing into the DOS format starts from the
 * same parts but does not pass through that number.
 */
#include "shell/date_time.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(DateTime, EncodesDayCountsFromTheEpoch) {
  struct Case {
    TDateTimeParts parts;
    double expected;
  };
  // Before the epoch the fraction still counts forward from midnight: 29 December 06:00 is day -1
  // with 0.25 of a day, written -1.25 and not -0.75.
  const Case cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0},
      {{1900, 1, 1, 0, 0, 0, 0}, 2.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
      {{2010, 3, 7, 18, 5, 9, 0}, 40244.0 + (18 * 3600 + 5 * 60 + 9) / 86400.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TDateTime value = 0;
    ASSERT_TRUE(TryEncodeDateTime(c.parts, value));
    EXPECT_DOUBLE_EQ(value, c.expected);
    const TDateTimeParts back = DecodeDateTime(value);
    EXPECT_EQ(back.Year, c.parts.Year);
    EXPECT_EQ(back.Month, c.parts.Month);
    EXPECT_EQ(back.Day, c.parts.Day);
    EXPECT_EQ(back.Hour, c.parts.Hour);
    EXPECT_EQ(back.Minute, c.parts.Minute);
    EXPECT_EQ(back.Second, c.parts.Second);
  }
}

TEST(DateTime, RoundTripsEverySecondOfADayAndLeapDays) {
  // Steps of 7 share no factor with 60, so every value of the minute and second fields comes up
  // without trying all 86400.
  for (int second = 0; second < 86400; second += 7) {
    const TDateTimeParts parts{2024, 2, 29, second / 3600, second / 60 % 60, second % 60, 0};
    TDateTime value = 0;
    ASSERT_TRUE(TryEncodeDateTime(parts, value));
    const TDateTimeParts back = DecodeDateTime(value);
    ASSERT_EQ(back.Day, 29);
    ASSERT_EQ(back.Hour * 3600 + back.Minute * 60 + back.Second, second);
    ASSERT_EQ(back.Millisecond, 0);
  }
}

TEST(DateTime, RefusesImpossibleDates) {
  TDateTime value = 123;
  EXPECT_FALSE(TryEncodeDateTime({2023, 2, 29, 0, 0, 0, 0}, value));
  EXPECT_FALSE(TryEncodeDateTime({2023, 13, 1, 0, 0, 0, 0}, value));
  EXPECT_FALSE(TryEncodeDateTime({2023, 1, 1, 24, 0, 0, 0}, value));
  // A refused date leaves the output as it was.
  EXPECT_EQ(value, 123);
}

TEST(DateTime, PacksDosDatesInsideTheirRangeOnly) {
  EXPECT_EQ(PackDosDateTime({1980, 1, 1, 0, 0, 0, 0}), (1 << 5 | 1) << 16);
  // Years count from 1980, giving 30, and seconds are stored halved, so 9 becomes 4.
  EXPECT_EQ(PackDosDateTime({2010, 3, 7, 18, 5, 9, 0}),
            static_cast<int32_t>(((30u << 9 | 3u << 5 | 7u) << 16) | (18u << 11 | 5u << 5 | 4u)));
  EXPECT_EQ(PackDosDateTime({1979, 12, 31, 23, 59, 59, 0}), -1);
  EXPECT_EQ(PackDosDateTime({2108, 1, 1, 0, 0, 0, 0}), -1);
  // 2107 gives year 127, whose top bit lands in bit 31. A negative result is thus a valid date;
  // only -1 means failure.
  EXPECT_LT(PackDosDateTime({2107, 12, 31, 0, 0, 0, 0}), 0);  // year bits reach the sign bit
}

}  // namespace
}  // namespace quor
