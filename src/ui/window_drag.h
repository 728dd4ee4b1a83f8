#pragma once
// The window has no caption bar: pressing the mouse on its background moves it. Whether a
// point is background or a control is decided here, over the controls the window draws
// itself (child windows such as the news pane take their own mouse input and are not
// listed).

#include <cstdint>
#include <span>

#include "ui/geometry.h"

namespace quor {

// The answers of the non-client hit test that matter here (the values of HTCLIENT and
// HTCAPTION).
inline constexpr int kHitClient = 1;
inline constexpr int kHitCaption = 2;

enum class TControlKind { Label, Button, Bar };

struct TDrawnControl {
  TControlKind Kind = TControlKind::Label;
  // In window coordinates. A label's rectangle is the size of its text as drawn, and of
  // one space character when its text is empty, so an empty status line still holds its
  // place (the window measures it with the label's font).
  TRect Bounds;
  bool Visible = true;
  bool Enabled = true;
};

// kHitClient when a visible, enabled control contains `point` (window coordinates), else
// kHitCaption. So a disabled button lets the window be dragged; an enabled button, a label
// or a bar does not.
int DragHitTest(std::span<const TDrawnControl> controls, TPoint point);

// The point packed in a mouse message's parameter: x in the low 16 bits, y in the high 16
// bits, each signed (screens left of or above the primary one have negative coordinates).
TPoint UnpackMessagePoint(std::uint32_t packed);

}  // namespace quor
