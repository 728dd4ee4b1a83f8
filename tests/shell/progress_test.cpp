/*
 * Checks how ScaleProgress maps done out of total onto 0 to a given top, here mostly 429. Done
 * beyond the total gives the top; negative done, or a total of zero or less, gives 0.
 */
#include "shell/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

TEST(ScaleProgress, RoundsHalvesToEvenAndStaysInRange) {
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
      {-5, 100, 0},
      {1, 858, 0} /* 0.5 -> 0 */,
      {3, 858, 2} /* 1.5 -> 2 */,
      {int64_t{1} << 40, int64_t{1} << 41, 214},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    EXPECT_EQ(ScaleProgress({c.done, c.total}, 429), c.expected);
  }
  // With 3 items, the steps after the first, second and third.
  EXPECT_EQ(ScaleProgress({1, 3}, 429), 143);
  // 2 * 429 / 3 is exactly 286, so no rounding is involved in these steps.
  EXPECT_EQ(ScaleProgress({2, 3}, 429), 286);
  EXPECT_EQ(ScaleProgress({3, 3}, 429), 429);
  EXPECT_EQ(ScaleProgress(kAllDone, 429), 429);
  EXPECT_EQ(ScaleProgress(kAllDone, 40), 40);
}

}  // namespace
}  // namespace quor
