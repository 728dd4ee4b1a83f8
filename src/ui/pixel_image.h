#pragma once
// The plain pixel buffer the skin's rules work on. The window turns it into a bitmap; the
// tests load it from the artwork; nothing here knows a window system.

#include <cstdint>
#include <span>
#include <vector>

#include "ui/geometry.h"

namespace quor {

// An opaque colour, as the layout names them.
struct TRgb {
  std::uint8_t Red = 0;
  std::uint8_t Green = 0;
  std::uint8_t Blue = 0;

  friend constexpr bool operator==(const TRgb&, const TRgb&) = default;
};

// One pixel as it lies in memory: blue, green, red, alpha, one byte each. That is the byte
// order of a 32-bit Windows DIB section and of WIC's 32bppBGRA format, so a buffer goes to
// GDI without reordering. Alpha is straight (colours are not premultiplied); 255 is opaque.
struct TPixel {
  std::uint8_t Blue = 0;
  std::uint8_t Green = 0;
  std::uint8_t Red = 0;
  std::uint8_t Alpha = 255;

  friend constexpr bool operator==(const TPixel&, const TPixel&) = default;
};
static_assert(sizeof(TPixel) == 4, "a pixel must be exactly four bytes, as in a 32-bit DIB");

constexpr TPixel OpaquePixel(TRgb color) {
  return TPixel{color.Blue, color.Green, color.Red, 255};
}
constexpr TRgb PixelColor(TPixel pixel) {
  return TRgb{pixel.Red, pixel.Green, pixel.Blue};
}

// Width x Height pixels, rows top-down, each row exactly Width pixels (no padding), so the
// pixel at (x, y) is Pixels()[y * Width() + x]. A 0 x 0 image is the empty picture.
class TPixelImage {
 public:
  TPixelImage() = default;
  // Throws std::invalid_argument for a negative size.
  TPixelImage(int width, int height, TPixel fill = {});

  int Width() const { return width_; }
  int Height() const { return height_; }
  // True when the image has no pixel (either side is 0).
  bool Empty() const { return pixels_.empty(); }
  TRect Bounds() const { return TRect{0, 0, width_, height_}; }

  // (x, y) must lie inside the image.
  TPixel& At(int x, int y) { return pixels_[Index(x, y)]; }
  const TPixel& At(int x, int y) const { return pixels_[Index(x, y)]; }

  std::span<TPixel> Row(int y);
  std::span<const TPixel> Row(int y) const;
  std::span<TPixel> Pixels() { return pixels_; }
  std::span<const TPixel> Pixels() const { return pixels_; }

  friend bool operator==(const TPixelImage&, const TPixelImage&) = default;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(x);
  }

  int width_ = 0;
  int height_ = 0;
  std::vector<TPixel> pixels_;
};

// Wraps a decoded picture: `bgra` holds width * height pixels of four bytes, top-down, in
// TPixel's byte order. Throws std::invalid_argument when the sizes disagree.
TPixelImage PixelImageFromBgra(int width, int height, std::span<const std::uint8_t> bgra);

// The pixels of `area` (clipped to the image) as a new image; colours and alpha are copied.
TPixelImage CropImage(const TPixelImage& image, const TRect& area);

// Fills `area` (clipped to the image) with one pixel value.
void FillRect(TPixelImage& image, const TRect& area, TPixel pixel);

// Draws `source` with its top-left corner at (left, top) over `target`, blending by the
// source's alpha ("source over"); the parts outside `target` are dropped. The result keeps
// the target's alpha where the target is opaque, which is the case the window needs
// (pieces over the opaque background).
void DrawImageOver(TPixelImage& target, const TPixelImage& source, int left, int top);

}  // namespace quor
