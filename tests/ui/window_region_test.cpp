/*
 * Checks how a picture with a key colour becomes the visible outline of a window. RegionRuns goes
 * through a picture row by row and returns stretches of non-key pixels as a row, a first column
 * and an end column that is not included; RegionArea adds up their lengths. Picture turns short
 * text drawings into images, so the expected runs can be read off the letters.
 */
#include "ui/window_region.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/layout.h"

namespace quor {
namespace {

// Pictures drawn as text: 'g' pure green (the key), 'n' #00FE00, 'a' the key colour with
// alpha 0, 'd' dark blue, 'w' white.
TPixelImage Picture(const std::vector<std::string>& rows) {
  const int height = static_cast<int>(rows.size());
  // The width is that of the first row, so the other rows must be at least as long. With no rows
  // there is no rows[0] to ask, hence the separate zero.
  const int width = height == 0 ? 0 : static_cast<int>(rows[0].size());
  TPixelImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      TPixel& pixel = image.At(x, y);
      switch (rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)]) {
        case 'g':
          pixel = OpaquePixel(kKeyColor);
          break;
        case 'n':
          pixel = OpaquePixel(TRgb{0, 254, 0});
          break;
        case 'a':
          pixel = TPixel{0, 255, 0, 0};
          break;
        case 'd':
          pixel = OpaquePixel(TRgb{20, 30, 60});
          break;
        // Takes 'w' and also any letter not listed above, so a mistyped letter silently becomes
        // white.
        default:
          pixel = OpaquePixel(TRgb{255, 255, 255});
          break;
      }
    }
  }
  return image;
}

// The whole vector is compared, so order counts too: top to bottom, then left to right. In "dgdwd"
// the key at column 1 splits the row into 0..1 and 2..5. A run never continues into the next row,
// even when both rows are full.
TEST(WindowRegion, RunsAreTheMaximalStretchesOfNonKeyPixels) {
  struct TCase {
    const char* name;
    std::vector<std::string> rows;
    std::vector<TRegionRun> runs;
  };
  const TCase kCases[] = {
      {"all visible", {"dddd", "wwww"}, {{0, 0, 4}, {1, 0, 4}}},
      {"all key", {"gggg", "gggg"}, {}},
      {"rounded corners", {"gddg", "dddd", "gddg"}, {{0, 1, 3}, {1, 0, 4}, {2, 1, 3}}},
      {"a hole inside the frame", {"dgdwd"}, {{0, 0, 1}, {0, 2, 5}}},
      {"colours do not split a run", {"dwdwd"}, {{0, 0, 5}}},
      {"near-green is not a hole", {"gnnng", "ngggn"}, {{0, 1, 4}, {1, 0, 1}, {1, 4, 5}}},
      {"alpha does not matter", {"dad", "aaa"}, {{0, 0, 1}, {0, 2, 3}}},
      {"runs touching both edges", {"dgggd"}, {{0, 0, 1}, {0, 4, 5}}},
      {"single pixels", {"gdgdg"}, {{0, 1, 2}, {0, 3, 4}}},
      {"empty picture", {}, {}},
      {"a bottom band of key colour", {"dddd", "dddd", "gggg", "gggg"}, {{0, 0, 4}, {1, 0, 4}}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<TRegionRun> runs = RegionRuns(Picture(c.rows), kKeyColor);
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(WindowRegion, TheKeyIsMatchedOnAllThreeChannels) {
  // The first three are one step away from the key in a single channel, so a match with any
  // tolerance would fail.
  const TRgb kNearKeys[] = {{1, 255, 0}, {0, 255, 1}, {0, 254, 0}, {255, 255, 0}, {0, 255, 255}};
  for (const TRgb near : kNearKeys) {
    SCOPED_TRACE(testing::Message()
                 << int{near.Red} << "," << int{near.Green} << "," << int{near.Blue});
    const TPixelImage image(3, 1, OpaquePixel(near));
    EXPECT_EQ(RegionRuns(image, kKeyColor), (std::vector<TRegionRun>{{0, 0, 3}}));
  }
  // Any colour can be the key.
  const TPixelImage white(2, 2, OpaquePixel(TRgb{255, 255, 255}));
  EXPECT_TRUE(RegionRuns(white, TRgb{255, 255, 255}).empty());
}

TEST(WindowRegion, TheAreaIsTheNumberOfVisiblePixels) {
  const TPixelImage image = Picture({"gddg", "dgdd", "gggg", "dnad"});
  // Row 1, "dgdd", gives the runs 0..1 and 2..4, which add 1 + 2 = 3 to the area.
  const std::vector<TRegionRun> runs = RegionRuns(image, kKeyColor);
  // 2 + 3 + 0 + 3 ('a' is the key colour, whatever its alpha).
  EXPECT_EQ(RegionArea(runs), 8);
  EXPECT_EQ(RegionArea({}), 0);
}

}  // namespace
}  // namespace quor
