#include "shell/progress_text.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(ProgressText, SizesRatesAndDurations) {
  const struct {
    int64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},
               {1023, "1023 B"},
               {1024, "1.00 KiB"},
               {1536, "1.50 KiB"},
               {10 * 1024, "10.0 KiB"},
               {int64_t{12} * 1024 * 1024 + 300 * 1024, "12.3 MiB"},
               {int64_t{2} << 30, "2.00 GiB"},
               {int64_t{5000} << 40, "5000.0 TiB"}};
  for (const auto& c : sizes) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(FormatRate(1536.9), "1.50 KiB/s");
  const struct {
    int64_t seconds;
    const char* text;
  } durations[] = {
      {-5, "0:00"}, {7, "0:07"}, {754, "12:34"}, {3723, "1:02:03"}, {100 * 3600, "100:00:00"}};
  for (const auto& c : durations) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

}  // namespace
}  // namespace quor
