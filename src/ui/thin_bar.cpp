#include "ui/thin_bar.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace quor {

namespace {

// c1 + (c2 - c1) * i / span for 0 <= i <= span, rounded half away from zero. The value
// lies between c1 and c2 and so is never negative, which makes that round half up.
std::uint8_t Blend(std::uint8_t c1, std::uint8_t c2, int i, int span) {
  const long long twice =
      2 * (static_cast<long long>(c1) * span + (static_cast<long long>(c2) - c1) * i);
  return static_cast<std::uint8_t>((twice + span) / (2LL * span));
}

}  // namespace

std::vector<TRgb> ThinBarGradient(int width, TRgb c1, TRgb c2) {
  std::vector<TRgb> gradient;
  if (width <= 0) return gradient;
  if (width == 1) return {c1};
  gradient.reserve(static_cast<std::size_t>(width));
  const int span = width - 1;
  for (int i = 0; i < width; ++i) {
    gradient.push_back(TRgb{Blend(c1.Red, c2.Red, i, span), Blend(c1.Green, c2.Green, i, span),
                            Blend(c1.Blue, c2.Blue, i, span)});
  }
  return gradient;
}

int ThinBarFillWidth(int position, int min, int max, int width) {
  if (position <= min || max == min || width <= 0) return 0;
  const long long offset = static_cast<long long>(position) - min;
  const long long range = std::llabs(static_cast<long long>(max) - min);
  // At or past the far end the bar is full; below it offset * width stays under 2^63.
  if (offset >= range) return width;
  // Exact rational arithmetic: a quotient that is exactly k + 1/2 goes to the even k.
  const long long numerator = offset * width;
  long long filled = numerator / range;
  const long long twice_rest = 2 * (numerator % range);
  if (twice_rest > range || (twice_rest == range && filled % 2 != 0)) ++filled;
  return static_cast<int>(filled);
}

void DrawThinBar(TPixelImage& picture, std::span<const TRgb> gradient, int fill_width,
                 TRgb background) {
  const int width = picture.Width();
  const int fill = std::clamp(fill_width, 0, width);
  for (int y = 0; y < picture.Height(); ++y) {
    const auto row = picture.Row(y);
    for (int x = 0; x < width; ++x) {
      const bool filled = x < fill && static_cast<std::size_t>(x) < gradient.size();
      row[static_cast<std::size_t>(x)] =
          OpaquePixel(filled ? gradient[static_cast<std::size_t>(x)] : background);
    }
  }
}

TThinBar::TThinBar(int width, int height, TRgb color1, TRgb color2, TRgb background)
    : width_(width),
      height_(height),
      max_(width),
      background_(background),
      gradient_(ThinBarGradient(width, color1, color2)) {}

bool TThinBar::SetPosition(int value) {
  if (value == position_ || value < Min() || value > max_) return false;
  position_ = value;
  return true;
}

bool TThinBar::SetMax(int value) {
  if (value == max_) return false;
  max_ = value;
  return true;
}

TPixelImage TThinBar::Draw() const {
  TPixelImage picture(width_, height_);
  DrawThinBar(picture, gradient_, FillWidth(), background_);
  return picture;
}

}  // namespace quor
