#pragma once
// The thin progress bar: a fixed gradient across the full width, covered from the filled
// width on by the background colour. So a half-full bar shows the left half of the
// gradient, not the whole gradient squeezed.

#include <span>
#include <vector>

#include "ui/pixel_image.h"

namespace quor {

// The colour of each column 0 <= i < width: per channel c1 + (c2 - c1) * i / (width - 1),
// rounded to the nearest integer, halves away from zero. A bar one pixel wide is c1; a
// width <= 0 gives no column.
std::vector<TRgb> ThinBarGradient(int width, TRgb c1, TRgb c2);

// The number of filled columns: (position - min) / |max - min| * width rounded to the
// nearest integer, halves to even, computed exactly; 0 when position <= min or max == min;
// never more than width.
int ThinBarFillWidth(int position, int min, int max, int width);

// Paints the bar into `picture`, which has the bar's size: column i in gradient[i], then
// the columns from `fill_width` to the right edge in `background`. Every pixel is opaque.
// Columns past the end of `gradient` are background.
void DrawThinBar(TPixelImage& picture, std::span<const TRgb> gradient, int fill_width,
                 TRgb background);

// One bar with Min 0: its value rules and its picture.
class TThinBar {
 public:
  // Max starts at the width, so a position is a number of filled pixels; Position at 0.
  TThinBar(int width, int height, TRgb color1, TRgb color2, TRgb background);

  int Min() const { return 0; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  int Width() const { return width_; }
  int Height() const { return height_; }

  // Ignores a value equal to the current position or outside Min..Max (dropped, not
  // clamped). Returns true when the value was taken and the bar must be redrawn.
  bool SetPosition(int value);
  // Returns true when Max changed and the bar must be redrawn. The position is kept.
  bool SetMax(int value);

  int FillWidth() const { return ThinBarFillWidth(position_, Min(), max_, width_); }
  // The bar's picture for the current position.
  TPixelImage Draw() const;

 private:
  int width_;
  int height_;
  int max_;
  int position_ = 0;
  TRgb background_;
  // The colours never change, so the gradient is computed once.
  std::vector<TRgb> gradient_;
};

}  // namespace quor
