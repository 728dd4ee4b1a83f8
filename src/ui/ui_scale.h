#pragma once
// The window is laid out at 96 dots per inch. On a denser screen every coordinate, font
// and picture is multiplied by one factor, kept as a fraction so that the same layout
// always gives the same pixels.

#include <cstdint>

#include "ui/geometry.h"

namespace quor {

inline constexpr int kLayoutDpi = 96;

class TUiScale {
 public:
  // 1: the layout as it is written.
  constexpr TUiScale() = default;
  // numerator / denominator, both at least 1 (smaller values are taken as 1).
  constexpr TUiScale(int numerator, int denominator)
      : numerator_(numerator < 1 ? 1 : numerator), denominator_(denominator < 1 ? 1 : denominator) {
    const int divisor = Gcd(numerator_, denominator_);
    numerator_ /= divisor;
    denominator_ /= divisor;
  }

  constexpr int Numerator() const { return numerator_; }
  constexpr int Denominator() const { return denominator_; }
  constexpr bool IsIdentity() const { return numerator_ == denominator_; }

  // value × factor, rounded to the nearest whole pixel, halves away from zero.
  constexpr int Apply(int value) const {
    const std::int64_t scaled = static_cast<std::int64_t>(value) * numerator_ * 2;
    const std::int64_t twice = static_cast<std::int64_t>(denominator_) * 2;
    const std::int64_t rounded =
        scaled >= 0 ? (scaled + denominator_) / twice : -((-scaled + denominator_) / twice);
    return static_cast<int>(rounded);
  }
  constexpr TPoint Apply(TPoint point) const { return {Apply(point.X), Apply(point.Y)}; }
  constexpr TSize Apply(TSize size) const { return {Apply(size.Width), Apply(size.Height)}; }
  // The edges are scaled, not the size: controls that touch at 96 DPI still touch, and
  // ones apart stay apart.
  constexpr TRect Apply(const TRect& rect) const {
    const int left = Apply(rect.Left);
    const int top = Apply(rect.Top);
    return {left, top, Apply(rect.Right()) - left, Apply(rect.Bottom()) - top};
  }

  friend constexpr bool operator==(const TUiScale&, const TUiScale&) = default;

 private:
  static constexpr int Gcd(int a, int b) {
    while (b != 0) {
      const int rest = a % b;
      a = b;
      b = rest;
    }
    return a;
  }

  int numerator_ = 1;
  int denominator_ = 1;
};

// The factor for a screen of `dpi` dots per inch: dpi / 96, lowered as far as needed for a
// window laid out at `design` size to fit into `room` (the work area of its monitor), but
// never below the design size (a screen smaller than the window leaves it as it was). A
// dpi <= 0 (not known) counts as 96.
TUiScale ChooseUiScale(int dpi, TSize design, TSize room);

}  // namespace quor
