#include "ui/picture_scale.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quor {
namespace {

constexpr TRgb kKey{0, 255, 0};

TPixelImage Uniform(int width, int height, TPixel pixel) {
  return TPixelImage(width, height, pixel);
}

// Left `split` columns one pixel, the rest another.
TPixelImage TwoHalves(int width, int height, int split, TPixel left, TPixel right) {
  TPixelImage image(width, height, right);
  FillRect(image, {0, 0, split, height}, left);
  return image;
}

struct TSizeCase {
  int width;
  int height;
};
constexpr TSizeCase kSizes[] = {{15, 9}, {20, 12}, {27, 16}, {40, 24}, {7, 4}, {3, 2}};

TEST(PictureScale, TheSameSizeIsAnExactCopyAndNoSizeIsNoPicture) {
  TPixelImage image(5, 3);
  for (int i = 0; i < 15; ++i)
    image.Pixels()[static_cast<size_t>(i)] = {static_cast<uint8_t>(i * 9), 7, 200,
                                              static_cast<uint8_t>(i * 17)};
  EXPECT_EQ(ScalePicture(image, 5, 3), image);
  EXPECT_EQ(ScaleKeyedPicture(image, 5, 3, kKey), image);
  EXPECT_TRUE(ScalePicture(image, 0, 3).Empty());
  EXPECT_TRUE(ScalePicture(TPixelImage(), 4, 4).Empty());
  EXPECT_TRUE(ScaleKeyedPicture(image, 4, -1, kKey).Empty());
}

TEST(PictureScale, AFlatColourStaysExactlyThatColourAtEverySize) {
  const TPixel flat{40, 90, 160, 255};
  for (const TSizeCase& size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const TPixelImage scaled = ScalePicture(Uniform(10, 6, flat), size.width, size.height);
    ASSERT_EQ(scaled.Width(), size.width);
    ASSERT_EQ(scaled.Height(), size.height);
    for (const TPixel& pixel : scaled.Pixels()) ASSERT_EQ(pixel, flat);
  }
}

TEST(PictureScale, TransparentPixelsLendNoColourToTheirNeighbours) {
  // A button's rounded corner: transparent pixels (whose colour says nothing) beside
  // opaque blue ones. Filtered without weighting by alpha, the edge would turn red.
  const TPixel blue{200, 40, 20, 255};
  const TPixel clear_red{0, 0, 255, 0};
  for (const TSizeCase& size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    const TPixelImage scaled =
        ScalePicture(TwoHalves(10, 6, 5, clear_red, blue), size.width, size.height);
    int seen_edge = 0;
    for (const TPixel& pixel : scaled.Pixels()) {
      if (pixel.Alpha == 0) continue;
      if (pixel.Alpha < 255) ++seen_edge;
      ASSERT_EQ(PixelColor(pixel), PixelColor(blue)) << "alpha " << int{pixel.Alpha};
    }
    if (size.width > 10) {
      EXPECT_GT(seen_edge, 0) << "the edge itself is soft when it grows";
    }
  }
}

TEST(PictureScale, AnEdgeGrowsWhereItWasAndShrinkingAveragesEveryPixel) {
  const TPixel dark{10, 10, 10, 255};
  const TPixel light{250, 250, 250, 255};
  // 1.5 times: the edge between columns 4 and 5 moves to between 6 and 7 (7.5 split).
  const TPixelImage grown = ScalePicture(TwoHalves(10, 2, 5, dark, light), 15, 3);
  for (int y = 0; y < 3; ++y) {
    EXPECT_LT(grown.At(6, y).Red, 128);
    EXPECT_GT(grown.At(8, y).Red, 128);
    EXPECT_EQ(grown.At(0, y), dark);
    EXPECT_EQ(grown.At(14, y), light);
  }
  // Halving a fine checker gives its mean grey, not one of its colours (a filter that
  // skips pixels would keep one of them).
  TPixelImage checker(16, 16, dark);
  for (int y = 0; y < 16; ++y)
    for (int x = (y % 2); x < 16; x += 2) checker.At(x, y) = light;
  const TPixelImage halved = ScalePicture(checker, 8, 8);
  for (const TPixel& pixel : halved.Pixels()) EXPECT_NEAR(pixel.Red, 130, 12);
  // A thin light line in every three columns, shrunk to a third: every column of the
  // result is their mean, (250 + 2 x 10) / 3, however the lines fall against the pixels
  // of the result.
  TPixelImage lines(30, 3, dark);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 30; x += 3) lines.At(x, y) = light;
  const TPixelImage third = ScalePicture(lines, 10, 1);
  for (int x = 1; x < 9; ++x) EXPECT_NEAR(third.At(x, 0).Red, 90, 15) << x;
}

TEST(PictureScale, HolesOfTheKeyColourScaleCleanly) {
  const TPixel face{60, 50, 40, 255};
  for (const TSizeCase& size : kSizes) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    // A hole of 4 columns at the left of 10.
    const TPixelImage scaled = ScaleKeyedPicture(TwoHalves(10, 6, 4, OpaquePixel(kKey), face),
                                                 size.width, size.height, kKey);
    const double boundary = 4.0 * size.width / 10;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        const TPixel pixel = scaled.At(x, y);
        ASSERT_EQ(pixel.Alpha, 255);
        // A pixel whose centre lies in the hole is a hole; one whose centre lies on the
        // face is the face's own colour, with nothing of the key's green in it.
        if (x + 0.5 < boundary) {
          ASSERT_EQ(PixelColor(pixel), kKey) << x;
        } else if (x + 0.5 > boundary) {
          ASSERT_EQ(pixel, face) << x;
        }
      }
    }
  }
}

TEST(PictureScale, AFacePixelNeverComesOutAsTheKeyColour) {
  // No hole at all, but two greens side by side: the cubic filter's overshoot drives the
  // blue of the one next to the edge below 0, which would make it the key colour and cut
  // a hole into the face.
  const TPixelImage image = TwoHalves(10, 4, 5, {1, 255, 0, 255}, {200, 255, 0, 255});
  const TPixelImage scaled = ScaleKeyedPicture(image, 30, 12, kKey);
  for (const TPixel& pixel : scaled.Pixels()) ASSERT_NE(PixelColor(pixel), kKey);
  // Whereas the plain scale, which knows no key, does give that colour there.
  int keyed = 0;
  const TPixelImage plain = ScalePicture(image, 30, 12);
  for (const TPixel& pixel : plain.Pixels()) keyed += PixelColor(pixel) == kKey;
  EXPECT_GT(keyed, 0) << "the case no longer shows the overshoot it is about";
}

}  // namespace
}  // namespace quor
