/*
 * Exercises an in-memory picture: how its pixels are stored, how it is built from a size or from
 * raw BGRA bytes, and how cropping, filling and drawing behave where they reach past the edges.
 * Marker derives a pixel from its coordinates and MarkedImage fills a picture with such pixels, so
 * the storage and crop tests can tell which place a pixel came from. The fill and draw tests start
 * from a plain background instead and compare the whole target afterwards, which catches stray
 * writes too.
 */
#include "ui/pixel_image.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace quor {
namespace {

// A pixel whose channels name its place, so a wrong copy shows where it came from.
TPixel Marker(int x, int y) {
  // x and y fill the first two channels by themselves, so two places in these small images cannot
  // share a marker; x + y alone would give (1, 0) and (0, 1) the same value. The casts are needed
  // because braces refuse to narrow an int.
  return TPixel{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(200 + x)};
}

TPixelImage MarkedImage(int width, int height) {
  TPixelImage image(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.At(x, y) = Marker(x, y);
  }
  return image;
}

// Pixel (x, y) is expected at index y * width + x: with width 3, (0, 1) is at 3 and (2, 1) at 1 *
// 3 + 2 = 5. Padding at the end of a row would shift the second one.
TEST(PixelImage, RowsAreTopDownWithoutPadding) {
  const TPixelImage image = MarkedImage(3, 2);
  ASSERT_EQ(image.Pixels().size(), 6u);
  EXPECT_EQ(image.Pixels()[0], Marker(0, 0));
  EXPECT_EQ(image.Pixels()[2], Marker(2, 0));
  EXPECT_EQ(image.Pixels()[3], Marker(0, 1));
  EXPECT_EQ(image.Pixels()[5], Marker(2, 1));
  ASSERT_EQ(image.Row(1).size(), 3u);
  EXPECT_EQ(image.Row(1)[1], Marker(1, 1));
  EXPECT_EQ(image.Bounds(), (TRect{0, 0, 3, 2}));
}

TEST(PixelImage, PixelBytesLieInBlueGreenRedAlphaOrder) {
  TPixelImage image(1, 1);
  image.At(0, 0) = OpaquePixel(TRgb{10, 20, 30});
  // Looks at the memory itself, since access by field name would pass with the channels in another
  // order.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.Pixels().data());
  EXPECT_EQ(bytes[0], 30);  // blue
  EXPECT_EQ(bytes[1], 20);  // green
  EXPECT_EQ(bytes[2], 10);  // red
  EXPECT_EQ(bytes[3], 255);
  EXPECT_EQ(PixelColor(image.At(0, 0)), (TRgb{10, 20, 30}));
}

TEST(PixelImage, NewImagesAreFilledAndZeroSidesAreEmpty) {
  const TPixel fill{1, 2, 3, 4};
  const TPixelImage image(4, 3, fill);
  for (const TPixel& pixel : image.Pixels()) EXPECT_EQ(pixel, fill);
  EXPECT_FALSE(image.Empty());

  struct TCase {
    int width;
    int height;
  };
  // One zero side is enough to make the image empty, and the other side is then reported as 0 too:
  // 0 x 5 has height 0, not 5. That is why these equal a default-built image.
  constexpr TCase kEmpty[] = {{0, 0}, {0, 5}, {5, 0}};
  for (const TCase& c : kEmpty) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const TPixelImage empty(c.width, c.height);
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.Width(), 0);
    EXPECT_EQ(empty.Height(), 0);
    EXPECT_EQ(empty, TPixelImage());
  }
  // A negative side is refused with an exception, not turned into an empty image as a zero side
  // is.
  EXPECT_THROW(TPixelImage(-1, 3), std::invalid_argument);
  EXPECT_THROW(TPixelImage(3, -1), std::invalid_argument);
}

TEST(PixelImage, WrapsDecodedBgraBytesAsTheyAre) {
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  const TPixelImage image = PixelImageFromBgra(2, 1, bytes);
  EXPECT_EQ(image.At(0, 0), (TPixel{1, 2, 3, 4}));
  EXPECT_EQ(image.At(1, 0), (TPixel{5, 6, 7, 8}));
  EXPECT_TRUE(PixelImageFromBgra(0, 0, {}).Empty());
  // The byte count must be exactly width * height * 4. The 8 bytes here suit 2 x 1; 3 x 1 needs 12
  // and 1 x 1 needs 4, so too few and too many are both refused.
  EXPECT_THROW(PixelImageFromBgra(3, 1, bytes), std::invalid_argument);
  EXPECT_THROW(PixelImageFromBgra(1, 1, bytes), std::invalid_argument);
}

TEST(PixelImage, CropCopiesTheAreaClippedToTheImage) {
  const TPixelImage image = MarkedImage(6, 4);
  struct TCase {
    TRect area;
    TRect expected;  // the part of the image that is copied
  };
  // Clipping moves the edges, not just the size: {-2, -1, 4, 3} spans columns -2 to 1 and rows -1
  // to 1, of which columns 0 to 1 and rows 0 to 1 remain. An area that misses the image, or has a
  // zero side, gives an empty crop.
  constexpr TCase kCases[] = {
      {{1, 1, 3, 2}, {1, 1, 3, 2}},   {{0, 0, 6, 4}, {0, 0, 6, 4}}, {{4, 2, 5, 5}, {4, 2, 2, 2}},
      {{-2, -1, 4, 3}, {0, 0, 2, 2}}, {{6, 0, 2, 2}, {0, 0, 0, 0}}, {{2, 2, 0, 1}, {0, 0, 0, 0}},
      {{-5, 0, 3, 4}, {0, 0, 0, 0}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "area " << c.area.Left << "," << c.area.Top << " "
                                    << c.area.Width << "x" << c.area.Height);
    const TPixelImage crop = CropImage(image, c.area);
    // The sizes are asserted because comparing pixels of a crop with the wrong shape would tell
    // nothing.
    ASSERT_EQ(crop.Width(), c.expected.Width);
    ASSERT_EQ(crop.Height(), c.expected.Height);
    for (int y = 0; y < crop.Height(); ++y) {
      for (int x = 0; x < crop.Width(); ++x) {
        EXPECT_EQ(crop.At(x, y), Marker(c.expected.Left + x, c.expected.Top + y));
      }
    }
  }
}

TEST(PixelImage, FillRectPaintsOnlyTheClippedArea) {
  TPixelImage image(4, 3, TPixel{0, 0, 0, 255});
  const TPixel paint{9, 9, 9, 9};
  // Columns 2 to 6 and rows -1 to 0 are asked for; on the 4 x 3 image that leaves columns 2 and 3
  // of row 0. The paint's alpha of 9 is stored as given, without blending.
  FillRect(image, TRect{2, -1, 5, 2}, paint);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(image.At(x, y), (x >= 2 && y == 0) ? paint : (TPixel{0, 0, 0, 255}));
    }
  }
}

TEST(PixelImage, DrawOverBlendsByTheSourceAlpha) {
  struct TCase {
    TPixel source;
    TPixel target;
    TPixel expected;
  };
  // Channels stand in blue, green, red, alpha order, and colours are not premultiplied. Alpha 51
  // is 51 / 255 = 0.2, so blue becomes 100 * 0.2 + 200 * 0.8 = 180, green 20 and red 20 + 40 = 60.
  constexpr TCase kCases[] = {
      // Opaque replaces, transparent leaves the target alone (whatever its colour says).
      {{10, 20, 30, 255}, {200, 100, 50, 255}, {10, 20, 30, 255}},
      {{10, 20, 30, 0}, {200, 100, 50, 255}, {200, 100, 50, 255}},
      // Half over opaque: the rounded mean, target stays opaque.
      {{0, 0, 255, 128}, {255, 255, 0, 255}, {127, 127, 128, 255}},
      {{100, 100, 100, 51}, {200, 0, 50, 255}, {180, 20, 60, 255}},
      // Over a fully transparent target the source shows as it is.
      {{40, 50, 60, 77}, {1, 2, 3, 0}, {40, 50, 60, 77}},
  };
  for (const TCase& c : kCases) {
    // The int conversion makes the alpha print as a number; a byte would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << "source alpha " << int{c.source.Alpha} << " target alpha "
                                    << int{c.target.Alpha});
    TPixelImage target(1, 1, c.target);
    DrawImageOver(target, TPixelImage(1, 1, c.source), 0, 0);
    EXPECT_EQ(target.At(0, 0), c.expected);
  }
}

TEST(PixelImage, DrawOverPlacesAndClipsTheSource) {
  const TPixel background{0, 0, 0, 255};
  const TPixel ink{255, 255, 255, 255};
  struct TCase {
    int left;
    int top;
    std::array<const char*, 3> rows;  // 'x' where the 2 x 2 source lands on the 4 x 3 target
  };
  // At (3, 2) just the source's top left pixel lands on the target, at (-1, -1) just its bottom
  // right one. At (4, 0) and (0, -2) the source lies wholly outside, which must leave the target
  // untouched.
  const TCase kCases[] = {
      {0, 0, {"xx..", "xx..", "...."}},   {3, 2, {"....", "....", "...x"}},
      {-1, -1, {"x...", "....", "...."}}, {1, 1, {"....", ".xx.", ".xx."}},
      {4, 0, {"....", "....", "...."}},   {0, -2, {"....", "....", "...."}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "at " << c.left << "," << c.top);
    TPixelImage target(4, 3, background);
    DrawImageOver(target, TPixelImage(2, 2, ink), c.left, c.top);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(target.At(x, y), c.rows[static_cast<std::size_t>(y)][x] == 'x' ? ink : background)
            << "pixel " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace quor
