/*
 * Checks how a horizontal progress bar turns a position into pixels. ThinBarGradient yields one
 * colour per column, ThinBarFillWidth turns a position within a range into a count of filled
 * columns, and DrawThinBar paints that many gradient columns and gives the rest the background
 * colour. Tables of worked values check these alone; TThinBar, which holds the position and the
 * range, is then checked through FillWidth and the picture from Draw. The two roundings differ and
 * must not be unified: a half goes away from zero in the gradient but to the even neighbour in the
 * fill.
 */
#include "ui/thin_bar.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "ui/layout.h"

namespace quor {
namespace {

// The int{} casts make the channels print as numbers; a channel of a character type streamed as it
// is would show up as a character in the failure text.
testing::Message Describe(TRgb color) {
  return testing::Message() << "(" << int{color.Red} << "," << int{color.Green} << ","
                            << int{color.Blue} << ")";
}

// A column's colour is Color1 plus the channel difference times column / (width - 1). The divisor
// is 428 for 429 columns, so that the last column lands exactly on Color2. For the total bar's
// blue at column 107 that is 69 - 16 * 107 / 428 = 65.
TEST(ThinBarGradient, EndsAndMiddleOfTheLayoutBars) {
  struct TCase {
    const char* name;
    TBarLayout bar;
    int column;
    TRgb expected;
  };
  const TCase kCases[] = {
      {"file bar left", kProgressBar, 0, {62, 91, 150}},
      {"file bar middle", kProgressBar, 214, {62, 91, 150}},
      {"file bar right", kProgressBar, 428, {62, 91, 150}},
      {"total bar left", kProgressBarTotal, 0, {151, 66, 69}},
      // 69 - 16 * i / 428: 68.514 stays 69, 68.477 becomes 68.
      {"total bar column 13", kProgressBarTotal, 13, {151, 66, 69}},
      {"total bar column 14", kProgressBarTotal, 14, {151, 66, 68}},
      {"total bar quarter", kProgressBarTotal, 107, {151, 66, 65}},
      {"total bar middle", kProgressBarTotal, 214, {151, 66, 61}},
      {"total bar three quarters", kProgressBarTotal, 321, {151, 66, 57}},
      {"total bar right", kProgressBarTotal, 428, {151, 66, 53}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<TRgb> gradient =
        ThinBarGradient(c.bar.Bounds.Width, c.bar.Color1, c.bar.Color2);
    // Has to stop the test here on a wrong size, because the next lines index up to column 428.
    ASSERT_EQ(gradient.size(), 429u);
    EXPECT_EQ(gradient[static_cast<std::size_t>(c.column)], c.expected)
        << Describe(gradient[static_cast<std::size_t>(c.column)]);
  }
}

// Blue falls by 16 over 428 steps, about 0.037 per column, so after rounding two neighbours differ
// by 0 or 1. A larger step would be a visible edge, and a negative one would mean the fade turns
// back.
TEST(ThinBarGradient, TheTotalBarFadesOneStepAtATime) {
  const std::vector<TRgb> gradient =
      ThinBarGradient(429, kProgressBarTotal.Color1, kProgressBarTotal.Color2);
  for (std::size_t i = 1; i < gradient.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gradient[i].Red, 151);
    EXPECT_EQ(gradient[i].Green, 66);
    const int step = gradient[i - 1].Blue - gradient[i].Blue;
    EXPECT_TRUE(step == 0 || step == 1) << step;
  }
}

// The finished channel value is rounded, not the offset from the left colour. From 10 to 0 over 5
// columns, column 1 is 7.5 and becomes 8; rounding the offset 2.5 to 3 first would give 7. A
// rising and a falling fade are therefore mirror images: 0, 3, 5, 8, 10 and 10, 8, 5, 3, 0. One
// column has no width - 1 to divide by and takes the left colour, and a width of zero or less
// gives an empty gradient.
TEST(ThinBarGradient, HalvesRoundAwayFromZeroOnTheChannelValue) {
  struct TCase {
    const char* name;
    int width;
    TRgb c1;
    TRgb c2;
    std::vector<int> reds;
  };
  const TCase kCases[] = {
      {"0 to 1 over 3", 3, {0, 0, 0}, {1, 0, 0}, {0, 1, 1}},
      {"1 to 0 over 3", 3, {1, 0, 0}, {0, 0, 0}, {1, 1, 0}},
      {"0 to 10 over 5", 5, {0, 0, 0}, {10, 0, 0}, {0, 3, 5, 8, 10}},
      {"10 to 0 over 5", 5, {10, 0, 0}, {0, 0, 0}, {10, 8, 5, 3, 0}},
      {"full range over 4", 4, {0, 0, 0}, {255, 0, 0}, {0, 85, 170, 255}},
      {"full range down over 2", 2, {255, 0, 0}, {0, 0, 0}, {255, 0}},
      {"one column is the left colour", 1, {7, 0, 0}, {200, 0, 0}, {7}},
      {"no column", 0, {7, 0, 0}, {200, 0, 0}, {}},
      {"negative width", -3, {7, 0, 0}, {200, 0, 0}, {}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<TRgb> gradient = ThinBarGradient(c.width, c.c1, c.c2);
    ASSERT_EQ(gradient.size(), c.reds.size());
    for (std::size_t i = 0; i < gradient.size(); ++i) {
      EXPECT_EQ(gradient[i].Red, c.reds[i]) << "column " << i;
      EXPECT_EQ(gradient[i].Green, 0);
      EXPECT_EQ(gradient[i].Blue, 0);
    }
  }
  // Each channel goes its own way.
  const std::vector<TRgb> mixed = ThinBarGradient(3, TRgb{0, 100, 201}, TRgb{5, 0, 200});
  EXPECT_EQ(mixed[1], (TRgb{3, 50, 201}));  // 2.5 -> 3, 50, 200.5 -> 201
}

// The share is (position - min) / |max - min|, times the width. Position 15 in 10..0 over 5
// columns gives 5 / 10 * 5 = 2.5, which rounds to 2, while position 16 gives exactly 3.
TEST(ThinBarFillWidth, IsTheFilledShareOfTheWidthRoundedHalfToEven) {
  struct TCase {
    int position;
    int min;
    int max;
    int width;
    int expected;
  };
  // The INT_MIN..INT_MAX rows span 2^32 - 1, which does not fit in an int, so the subtraction
  // needs a wider type. For position 0 the exact result is 1073741823.75, which rounds up to the
  // expected value.
  constexpr TCase kCases[] = {
      // The window's bars: a position is a number of pixels.
      {0, 0, 429, 429, 0},
      {1, 0, 429, 429, 1},
      {214, 0, 429, 429, 214},
      {429, 0, 429, 429, 429},
      // Halves go to the even neighbour.
      {1, 0, 10, 5, 0},  // 0.5
      {2, 0, 10, 5, 1},
      {3, 0, 10, 5, 2},        // 1.5
      {5, 0, 10, 5, 2},        // 2.5
      {7, 0, 10, 5, 4},        // 3.5
      {9, 0, 10, 5, 4},        // 4.5
      {50, 0, 100, 429, 214},  // 214.5
      {1, 0, 3, 10, 3},        // 3.33
      {2, 0, 3, 10, 7},        // 6.67
      // At or below Min nothing is filled; an empty range fills nothing.
      {-5, 0, 429, 429, 0},
      {100, 100, 200, 50, 0},
      {150, 100, 200, 50, 25},
      {5, 5, 5, 100, 0},
      {9, 5, 5, 100, 0},
      // The range counts by its size, whichever end is larger.
      {15, 10, 0, 5, 2},  // 2.5
      {16, 10, 0, 5, 3},
      // Beyond Max the bar is just full; extreme values do not overflow.
      {500, 0, 429, 429, 429},
      {INT_MAX, 0, INT_MAX, 429, 429},
      {INT_MAX, INT_MIN, INT_MAX, INT_MAX, INT_MAX},
      {0, INT_MIN, INT_MAX, INT_MAX, 1073741824},  // 2^31 / (2^32 - 1) * (2^31 - 1)
      {INT_MAX - 1, 0, INT_MAX, 429, 429},
      {1, 0, INT_MAX, 429, 0},
      {0, 0, 429, 0, 0},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "position " << c.position << " in " << c.min << ".." << c.max
                                    << " over " << c.width);
    EXPECT_EQ(ThinBarFillWidth(c.position, c.min, c.max, c.width), c.expected);
  }
}

// Checks every pixel: the gradient left of `fill`, black from there.
void ExpectBar(const TPixelImage& picture, const TBarLayout& bar, int fill) {
  // The gradient is computed for the whole bar, not for the filled part: a half-full bar shows the
  // left half of the fade, not a squeezed copy of all of it.
  const std::vector<TRgb> gradient = ThinBarGradient(bar.Bounds.Width, bar.Color1, bar.Color2);
  // An ASSERT leaves only this helper, not the test that called it. The size checks come first
  // because the loops index the gradient by picture column.
  ASSERT_EQ(picture.Width(), bar.Bounds.Width);
  ASSERT_EQ(picture.Height(), bar.Bounds.Height);
  for (int y = 0; y < picture.Height(); ++y) {
    for (int x = 0; x < picture.Width(); ++x) {
      const TPixel expected =
          OpaquePixel(x < fill ? gradient[static_cast<std::size_t>(x)] : bar.Background);
      ASSERT_EQ(picture.At(x, y), expected) << "pixel " << x << "," << y;
    }
  }
}

TEST(ThinBar, DrawsTheLeftPartOfTheFullGradientOverBlack) {
  struct TCase {
    const char* name;
    TBarLayout bar;
    int position;
  };
  const TCase kCases[] = {
      {"file bar empty", kProgressBar, 0},          {"file bar one pixel", kProgressBar, 1},
      {"file bar half", kProgressBar, 214},         {"file bar full", kProgressBar, 429},
      {"total bar empty", kProgressBarTotal, 0},    {"total bar third", kProgressBarTotal, 143},
      {"total bar almost", kProgressBarTotal, 428}, {"total bar full", kProgressBarTotal, 429},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TThinBar bar(c.bar.Bounds.Width, c.bar.Bounds.Height, c.bar.Color1, c.bar.Color2,
                 c.bar.Background);
    // A new bar already stands at 0, and SetPosition returns false for a repeated value, so
    // asserting true for position 0 would fail.
    if (c.position != 0) {
      ASSERT_TRUE(bar.SetPosition(c.position));
    }
    // Max starts out equal to the width, 429, so one position step is one pixel and the fill
    // equals the position.
    EXPECT_EQ(bar.FillWidth(), c.position);
    ExpectBar(bar.Draw(), c.bar, c.position);
  }
}

TEST(ThinBar, AtZeroItIsAllBackgroundAndFullItIsTheWholeGradient) {
  const TBarLayout& layout = kProgressBarTotal;
  TThinBar bar(429, 5, layout.Color1, layout.Color2, layout.Background);
  const TPixelImage empty = bar.Draw();
  for (const TPixel& pixel : empty.Pixels()) {
    ASSERT_EQ(pixel, (TPixel{0, 0, 0, 255}));
  }
  ASSERT_TRUE(bar.SetPosition(429));
  const TPixelImage full = bar.Draw();
  // Opposite corners are read, so both the first and last column and the top and bottom row are
  // covered. Column 214 is the halfway point: 69 - 16 * 214 / 428 = 61.
  EXPECT_EQ(PixelColor(full.At(0, 0)), layout.Color1);
  EXPECT_EQ(PixelColor(full.At(428, 4)), layout.Color2);
  EXPECT_EQ(PixelColor(full.At(214, 2)), (TRgb{151, 66, 61}));
}

// The filled part ends at the smallest of the fill, the picture width and the gradient size, and a
// negative fill counts as none. The three gradient colours differ in red, so one channel is enough
// to tell which column was painted.
TEST(ThinBar, DrawThinBarLimitsTheFillToThePicture) {
  const std::vector<TRgb> gradient = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  const TRgb background{9, 9, 9};
  struct TCase {
    int picture_width;
    int fill;
    std::vector<int> shades;  // the red of each column
  };
  const TCase kCases[] = {
      {3, 2, {1, 2, 9}},
      {3, -4, {9, 9, 9}},
      {3, 10, {1, 2, 3}},
      // Columns without a gradient colour show the background.
      {5, 5, {1, 2, 3, 9, 9}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "width " << c.picture_width << " fill " << c.fill);
    // Starts fully transparent, so the alpha check below fails for a pixel that DrawThinBar did
    // not write.
    TPixelImage picture(c.picture_width, 2, TPixel{0, 0, 0, 0});
    DrawThinBar(picture, gradient, c.fill, background);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < c.picture_width; ++x) {
        const TPixel pixel = picture.At(x, y);
        EXPECT_EQ(pixel.Red, c.shades[static_cast<std::size_t>(x)]) << x << "," << y;
        EXPECT_EQ(pixel.Alpha, 255);
      }
    }
  }
}

// The steps of a case run in order on one bar, so the expected values build on the steps before.
// With Max at 100, position 50 fills 50 / 100 * 429 = 214.5, which rounds to 214. Lowering Max
// below the position does not move the position, so 300 can stand above a Max of 200 with the bar
// full.
TEST(ThinBar, PositionSetterIgnoresRepeatsAndOutOfRangeValues) {
  struct TStep {
    // Selects which setter the step calls.
    enum { Position, Max } what;
    int value;
    // The setter's return value: true when the value was stored, false for a repeat or a position
    // out of range.
    bool taken;
    int position_after;
    int fill_after;
  };
  struct TCase {
    const char* name;
    std::vector<TStep> steps;
  };
  const TCase kCases[] = {
      {"ordinary moves",
       {{TStep::Position, 10, true, 10, 10},
        {TStep::Position, 10, false, 10, 10},
        {TStep::Position, 429, true, 429, 429},
        {TStep::Position, 0, true, 0, 0}}},
      {"out of range is dropped, not clamped",
       {{TStep::Position, 200, true, 200, 200},
        {TStep::Position, 430, false, 200, 200},
        {TStep::Position, -1, false, 200, 200},
        {TStep::Position, 1000000, false, 200, 200}}},
      {"a new Max rescales and bounds the position",
       {{TStep::Max, 100, true, 0, 0},
        {TStep::Max, 100, false, 0, 0},
        {TStep::Position, 50, true, 50, 214},
        {TStep::Position, 101, false, 50, 214},
        {TStep::Position, 100, true, 100, 429}}},
      {"a smaller Max keeps the position, the bar is full",
       {{TStep::Position, 300, true, 300, 300}, {TStep::Max, 200, true, 300, 429}}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh bar for each case keeps a changed Max or position from leaking into the next one.
    TThinBar bar(429, 5, kProgressBar.Color1, kProgressBar.Color2, kProgressBar.Background);
    EXPECT_EQ(bar.Min(), 0);
    EXPECT_EQ(bar.Max(), 429);
    EXPECT_EQ(bar.Position(), 0);
    int index = 0;
    for (const TStep& step : c.steps) {
      SCOPED_TRACE(testing::Message() << "step " << index++);
      const bool taken =
          step.what == TStep::Position ? bar.SetPosition(step.value) : bar.SetMax(step.value);
      EXPECT_EQ(taken, step.taken);
      EXPECT_EQ(bar.Position(), step.position_after);
      EXPECT_EQ(bar.FillWidth(), step.fill_after);
    }
  }
}

}  // namespace
}  // namespace quor
