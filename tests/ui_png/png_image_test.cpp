/*
 * Builds a small image in memory, saves it as a PNG in a temporary folder and loads it again,
 * expecting the same pixels back. Sample supplies the pixels for both saving tests; where whole
 * images are compared, its flag must match the one given to SavePngImage, because a file saved
 * without alpha loads with alpha 255. The last test hands the readers absent and malformed files
 * and expects std::runtime_error.
 */
#include "support/png_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "support/temp_dir.h"

namespace quor::test {
namespace {

TPixelImage Sample(bool with_alpha) {
  TPixelImage image(5, 3);
  for (int y = 0; y < image.Height(); ++y) {
    for (int x = 0; x < image.Width(); ++x) {
      // With alpha the largest value is 4 * 60 + 2 = 242, so the loop makes no opaque pixel. The
      // colour terms stay within 0 to 255 too, so no cast wraps.
      const auto alpha = static_cast<std::uint8_t>(with_alpha ? x * 60 + y : 255);
      image.At(x, y) = TPixel{static_cast<std::uint8_t>(x * 50), static_cast<std::uint8_t>(y * 100),
                              static_cast<std::uint8_t>(255 - x - y), alpha};
    }
  }
  // The window's key colour and its near miss must come back exactly.
  image.At(0, 0) = TPixel{0, 255, 0, 255};
  image.At(1, 0) = TPixel{0, 254, 0, 255};
  return image;
}

TEST(PngImage, WritesAndReadsBackEveryPixelExactly) {
  const TTempDir dir;
  struct TCase {
    const char* name;
    bool with_alpha;
  };
  constexpr TCase kCases[] = {{"rgba.png", true}, {"rgb.png", false}};
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TPixelImage image = Sample(c.with_alpha);
    const std::string path = dir.File(c.name);
    SavePngImage(path, image, c.with_alpha);
    const TPngInfo info = ReadPngInfo(path);
    EXPECT_EQ(info.Width, 5);
    EXPECT_EQ(info.Height, 3);
    EXPECT_EQ(info.HasAlpha, c.with_alpha);
    EXPECT_TRUE(info.HasColor);
    EXPECT_FALSE(info.Paletted);
    EXPECT_FALSE(info.SixteenBit);
    EXPECT_EQ(LoadPngImage(path), image);
  }
}

TEST(PngImage, WithoutAlphaTheColoursStayAndPixelsReadOpaque) {
  const TTempDir dir;
  // Pixel (0, 1) has alpha 1 here, so its colour would not survive if saving multiplied the
  // colours by alpha before dropping it.
  const TPixelImage translucent = Sample(true);
  const std::string path = dir.File("flat.png");
  SavePngImage(path, translucent, false);
  const TPixelImage loaded = LoadPngImage(path);
  ASSERT_EQ(loaded.Width(), translucent.Width());
  for (int y = 0; y < loaded.Height(); ++y) {
    for (int x = 0; x < loaded.Width(); ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      EXPECT_EQ(PixelColor(loaded.At(x, y)), PixelColor(translucent.At(x, y)));
      EXPECT_EQ(loaded.At(x, y).Alpha, 255);
    }
  }
}

TEST(PngImage, MissingOrBrokenFilesThrow) {
  const TTempDir dir;
  const std::string missing = dir.File("missing.png");
  const std::string text = dir.WriteFile("text.png", "this is no picture");
  // A real header cut short after the first chunk.
  const std::string cut = dir.WriteFile(
      "cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x05\0\0\0\x03\x08\x02", 26));
  // The length 26 given for the cut file keeps its zero bytes; without it the string would end
  // after the eight signature bytes.
  for (const std::string& path : {missing, text, cut}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(LoadPngImage(path), std::runtime_error);
  }
  EXPECT_THROW(ReadPngInfo(missing), std::runtime_error);
  EXPECT_THROW(ReadPngInfo(text), std::runtime_error);
}

}  // namespace
}  // namespace quor::test
