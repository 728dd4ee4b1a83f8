#include "ui/ui_scale.h"

namespace quor {
namespace {

// a/b <= c/d for positive denominators.
bool NotAbove(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  return a * d <= c * b;
}

}  // namespace

TUiScale ChooseUiScale(int dpi, TSize design, TSize room) {
  const TUiScale wanted(dpi > 0 ? dpi : kLayoutDpi, kLayoutDpi);
  if (design.Width <= 0 || design.Height <= 0 || room.Width <= 0 || room.Height <= 0) return wanted;
  // The larger factor that still fits: the narrower of the two sides decides.
  const bool width_decides = NotAbove(room.Width, design.Width, room.Height, design.Height);
  const TUiScale fits =
      width_decides ? TUiScale(room.Width, design.Width) : TUiScale(room.Height, design.Height);
  if (NotAbove(wanted.Numerator(), wanted.Denominator(), fits.Numerator(), fits.Denominator()))
    return wanted;
  // Too large for the screen: as large as fits, but not smaller than the design (nor
  // larger than asked).
  if (NotAbove(1, 1, fits.Numerator(), fits.Denominator())) return fits;
  return NotAbove(wanted.Numerator(), wanted.Denominator(), 1, 1) ? wanted : TUiScale();
}

}  // namespace quor
