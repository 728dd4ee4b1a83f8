/*
 * Tests a point against the drawn controls and unpacks mouse coordinates.
 */
#include "ui/window_drag.h"

namespace quor {

int DragHitTest(std::span<const TDrawnControl> controls, TPoint point) {
  for (const TDrawnControl& control : controls) {
    if (control.Visible && control.Enabled && control.Bounds.Contains(point)) return kHitClient;
  }
  return kHitCaption;
}

TPoint UnpackMessagePoint(std::uint32_t packed) {
  // The signed 16-bit cast turns 0xFFFF into -1, not 65535, before widening.
  const auto x = static_cast<std::int16_t>(static_cast<std::uint16_t>(packed & 0xFFFFu));
  const auto y = static_cast<std::int16_t>(static_cast<std::uint16_t>(packed >> 16));
  return TPoint{x, y};
}

}  // namespace quor
