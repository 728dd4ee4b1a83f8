#include "ui/pixel_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quor {

TPixelImage::TPixelImage(int width, int height, TPixel fill) {
  if (width < 0 || height < 0) throw std::invalid_argument("negative image size");
  // A picture with one side 0 has no pixel; keep it the one empty picture, so equality and
  // Empty() need not care which side was 0.
  if (width == 0 || height == 0) return;
  width_ = width;
  height_ = height;
  pixels_.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
}

std::span<TPixel> TPixelImage::Row(int y) {
  return std::span<TPixel>(pixels_).subspan(Index(0, y), static_cast<std::size_t>(width_));
}

std::span<const TPixel> TPixelImage::Row(int y) const {
  return std::span<const TPixel>(pixels_).subspan(Index(0, y), static_cast<std::size_t>(width_));
}

namespace {

TRect Clip(const TRect& area, const TRect& bounds) {
  const int left = std::max(area.Left, bounds.Left);
  const int top = std::max(area.Top, bounds.Top);
  const int right = std::min(area.Right(), bounds.Right());
  const int bottom = std::min(area.Bottom(), bounds.Bottom());
  if (right <= left || bottom <= top) return TRect{};
  return TRect{left, top, right - left, bottom - top};
}

// (a * b + 127) / 255 without a division: exact for a, b in 0..255.
std::uint8_t MulDiv255(int a, int b) {
  const int t = a * b + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

}  // namespace

TPixelImage PixelImageFromBgra(int width, int height, std::span<const std::uint8_t> bgra) {
  TPixelImage image(width, height);
  if (bgra.size() != image.Pixels().size() * sizeof(TPixel)) {
    throw std::invalid_argument("pixel bytes do not match the picture size");
  }
  // TPixel is four bytes in exactly this order, so the bytes copy over as they are.
  if (!bgra.empty()) std::memcpy(image.Pixels().data(), bgra.data(), bgra.size());
  return image;
}

TPixelImage CropImage(const TPixelImage& image, const TRect& area) {
  const TRect clipped = Clip(area, image.Bounds());
  TPixelImage result(clipped.Width, clipped.Height);
  for (int y = 0; y < clipped.Height; ++y) {
    const auto from = image.Row(clipped.Top + y)
                          .subspan(static_cast<std::size_t>(clipped.Left),
                                   static_cast<std::size_t>(clipped.Width));
    std::copy(from.begin(), from.end(), result.Row(y).begin());
  }
  return result;
}

void FillRect(TPixelImage& image, const TRect& area, TPixel pixel) {
  const TRect clipped = Clip(area, image.Bounds());
  for (int y = clipped.Top; y < clipped.Bottom(); ++y) {
    const auto row = image.Row(y).subspan(static_cast<std::size_t>(clipped.Left),
                                          static_cast<std::size_t>(clipped.Width));
    std::fill(row.begin(), row.end(), pixel);
  }
}

void DrawImageOver(TPixelImage& target, const TPixelImage& source, int left, int top) {
  const TRect clipped = Clip(TRect{left, top, source.Width(), source.Height()}, target.Bounds());
  for (int y = clipped.Top; y < clipped.Bottom(); ++y) {
    for (int x = clipped.Left; x < clipped.Right(); ++x) {
      const TPixel& s = source.At(x - left, y - top);
      TPixel& d = target.At(x, y);
      if (s.Alpha == 255) {
        d = s;
        continue;
      }
      if (s.Alpha == 0) continue;
      const int a = s.Alpha;
      const int keep = 255 - a;
      // Straight alpha over an opaque or translucent target; the colour is weighted by
      // each layer's share of the result's coverage.
      const int out_alpha = a + MulDiv255(d.Alpha, keep);
      auto mix = [&](std::uint8_t sc, std::uint8_t dc) {
        const int weighted = sc * a * 255 + dc * d.Alpha * keep;
        const int denominator = out_alpha * 255;
        return static_cast<std::uint8_t>((weighted + denominator / 2) / denominator);
      };
      const TPixel blended{mix(s.Blue, d.Blue), mix(s.Green, d.Green), mix(s.Red, d.Red),
                           static_cast<std::uint8_t>(out_alpha)};
      d = blended;
    }
  }
}

}  // namespace quor
