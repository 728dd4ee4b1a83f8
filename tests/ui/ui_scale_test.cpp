/*
 * Checks the factor that enlarges the window's design for a screen. TUiScale is a fraction that
 * scales single values, sizes and rectangles with rounding, and ChooseUiScale picks such a
 * fraction from the DPI and the room on the screen. The tests go from plain numbers to rectangles
 * that must stay aligned, then to the size of the whole window.
 */
#include "ui/ui_scale.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/layout.h"

namespace quor {
namespace {

TEST(UiScale, AppliesTheFactorRoundingHalvesAwayFromZero) {
  struct TCase {
    TUiScale scale;
    int value;
    int scaled;
  };
  const TCase kCases[] = {
      {TUiScale(), 429, 429},        {TUiScale(144, 96), 429, 644},  // 643.5
      {TUiScale(144, 96), 127, 191}, {TUiScale(144, 96), 11, 17},    // 16.5
      {TUiScale(144, 96), -3, -5},   {TUiScale(192, 96), 800, 1600},
      {TUiScale(120, 96), 600, 750}, {TUiScale(1280, 800), 600, 960},
      {TUiScale(0, -4), 7, 7},  // nonsense parts count as 1
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.scale.Numerator() << "/" << c.scale.Denominator() << " of " << c.value);
    EXPECT_EQ(c.scale.Apply(c.value), c.scaled);
  }
  // 144/96 and 3/2 must compare equal, however the fraction was given.
  EXPECT_EQ(TUiScale(144, 96), TUiScale(3, 2)) << "kept in lowest terms";
  EXPECT_TRUE(TUiScale(96, 96).IsIdentity());
  EXPECT_FALSE(TUiScale(97, 96).IsIdentity());
}

TEST(UiScale, ScalesEdgesSoNeighboursStayNeighbours) {
  // Check and Cancel sit one above the other with a gap; the two bars likewise. Scaled
  // edge by edge, neither a gap closes nor one opens where rectangles touched.
  const TRect upper{575, 506, 101, 27};
  // Its top, 533, is the bottom of the upper one, 506 + 27. At 120/96 that shared edge becomes 666
  // for both. Scaling top and height apart would give 633 + 34 = 667, an overlap of one pixel.
  const TRect touching{575, 533, 101, 2};
  for (const TUiScale& scale : {TUiScale(120, 96), TUiScale(144, 96), TUiScale(168, 96),
                                TUiScale(192, 96), TUiScale(1280, 800)}) {
    SCOPED_TRACE(testing::Message() << scale.Numerator() << "/" << scale.Denominator());
    EXPECT_EQ(scale.Apply(upper).Bottom(), scale.Apply(touching).Top);
    const TRect check = scale.Apply(ButtonLayout(TButtonId::Check).Bounds);
    const TRect cancel = scale.Apply(ButtonLayout(TButtonId::Cancel).Bounds);
    EXPECT_FALSE(check.Intersects(cancel));
    EXPECT_EQ(scale.Apply(kProgressBar.Bounds).Right(),
              scale.Apply(kProgressBarTotal.Bounds).Right());
  }
}

TEST(UiScale, FollowsTheDpiUnlessTheWindowWouldNotFitItsScreen) {
  const TSize design{800, 600};
  struct TCase {
    const char* name;
    int dpi;
    TSize room;
    TSize window;  // the design scaled by the chosen factor
  };
  // The factor is dpi / 96, lowered to the tighter of the two room ratios if the window would not
  // fit, but not below 1. For 1366 x 728 at 120 DPI, 750 rows are too many, so 728 / 600 is used
  // and the width is 970.7, rounded to 971. An unknown DPI counts as 96, and an unknown room sets
  // no limit.
  const TCase kCases[] = {
      {"96 DPI", 96, {1920, 1040}, {800, 600}},
      {"144 DPI, room enough", 144, {1280, 1024}, {1200, 900}},
      {"192 DPI, room enough", 192, {3840, 2100}, {1600, 1200}},
      {"120 DPI, exactly the room", 120, {1000, 750}, {1000, 750}},
      {"192 DPI on 1280 x 1024: the width decides", 192, {1280, 1024}, {1280, 960}},
      {"120 DPI on a laptop: the height decides", 120, {1366, 728}, {971, 728}},
      {"96 DPI on a netbook keeps the design size", 96, {1024, 570}, {800, 600}},
      {"144 DPI on a netbook keeps the design size", 144, {1024, 570}, {800, 600}},
      {"dpi not known", 0, {1920, 1040}, {800, 600}},
      {"room not known", 144, {0, 0}, {1200, 900}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseUiScale(c.dpi, design, c.room).Apply(design), c.window);
  }
}

}  // namespace
}  // namespace quor
