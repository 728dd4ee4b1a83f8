/*
 * Checks which points of a window drag it and which belong to a control. A list of drawn controls
 * and a point go into DragHitTest, which gives kHitClient when the point lies in a control that is
 * both visible and enabled, and kHitCaption otherwise. The first test uses the window's real
 * layout, the second one small rectangle under varied flags, and the last unpacks a point from the
 * 32-bit number of a message.
 */
#include "ui/window_drag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ui/layout.h"
#include "ui/status_line.h"

namespace quor {
namespace {

// The window's own controls as the window would list them. Label sizes are what Tahoma at
// 11 pixels measures roughly, set against the right end of their areas; the status line
// is empty, so it holds one space.
std::vector<TDrawnControl> WindowControls(bool start_enabled, bool check_enabled) {
  // The rectangle is that of the text and not of the whole label area: PlaceText sets a box of the
  // given width, 13 pixels high, by the layout's alignment. Space left over in the area still
  // drags the window.
  auto label = [](const TLabelLayout& layout, int width) {
    return TDrawnControl{TControlKind::Label,
                         PlaceText(layout.Area, layout.TextTop, layout.Align, width, 13)};
  };
  // The flags stand in the order visible, enabled; a button here is always visible and only the
  // second flag varies.
  auto button = [](TButtonId id, bool enabled) {
    return TDrawnControl{TControlKind::Button, ButtonLayout(id).Bounds, true, enabled};
  };
  return {
      label(kLabelA, 72),
      label(kLabelB, 70),
      label(kInfoLabel, 3),
      button(TButtonId::Start, start_enabled),
      button(TButtonId::Cancel, true),
      button(TButtonId::Check, check_enabled),
      button(TButtonId::Minimize, true),
      button(TButtonId::Close, true),
      TDrawnControl{TControlKind::Bar, kProgressBar.Bounds},
      TDrawnControl{TControlKind::Bar, kProgressBarTotal.Bounds},
  };
}

// Right and bottom edges are exclusive. Cancel has 575,535 and 675,561 as its corner pixels, so x
// 676 and y 562 already give the caption. For Start and Check the same point gives either result,
// depending on idle alone.
TEST(WindowDrag, ControlsBlockDraggingOnlyWhenVisibleAndEnabled) {
  struct TCase {
    const char* name;
    bool idle;  // Start and Check enabled
    TPoint point;
    int expected;
  };
  constexpr TCase kCases[] = {
      {"background", true, {5, 5}, kHitCaption},
      {"under the hidden news pane", true, {400, 300}, kHitCaption},
      {"between the bars", true, {300, 538}, kHitCaption},
      {"enabled Start", true, {735, 533}, kHitClient},
      {"disabled Start", false, {735, 533}, kHitCaption},
      {"enabled Check", true, {620, 519}, kHitClient},
      {"disabled Check", false, {620, 519}, kHitCaption},
      {"Cancel is never disabled", false, {620, 548}, kHitClient},
      {"Cancel top-left pixel", false, {575, 535}, kHitClient},
      {"Cancel bottom-right pixel", false, {675, 561}, kHitClient},
      {"right of Cancel", false, {676, 548}, kHitCaption},
      {"below Cancel", false, {620, 562}, kHitCaption},
      {"Minimize", false, {750, 20}, kHitClient},
      {"Close bottom-right pixel", false, {787, 34}, kHitClient},
      {"right of Close", false, {788, 20}, kHitCaption},
      {"file bar left end", false, {127, 531}, kHitClient},
      {"file bar right end", false, {555, 535}, kHitClient},
      {"past the file bar", false, {556, 531}, kHitCaption},
      {"under the file bar", false, {300, 536}, kHitCaption},
      {"total bar", false, {300, 548}, kHitClient},
      {"label A", false, {60, 530}, kHitClient},
      {"label A's right end", false, {123, 538}, kHitClient},
      {"label B", false, {60, 553}, kHitClient},
      {"left of label B", false, {41, 545}, kHitCaption},
      {"between label B and its bar", false, {125, 545}, kHitCaption},
      {"the empty status line's space", false, {128, 515}, kHitClient},
      {"right of the empty status line", false, {130, 515}, kHitCaption},
      {"left of the window", false, {-1, 20}, kHitCaption},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<TDrawnControl> controls = WindowControls(c.idle, c.idle);
    EXPECT_EQ(DragHitTest(controls, c.point), c.expected);
  }
}

TEST(WindowDrag, HiddenOrDisabledControlsOfAnyKindLetThePointThrough) {
  const TRect area{10, 10, 20, 20};
  const TPoint inside{15, 15};
  struct TCase {
    TControlKind kind;
    bool visible;
    bool enabled;
    int expected;
  };
  constexpr TCase kCases[] = {
      {TControlKind::Label, true, true, kHitClient},
      {TControlKind::Label, false, true, kHitCaption},
      {TControlKind::Label, true, false, kHitCaption},
      {TControlKind::Button, true, true, kHitClient},
      {TControlKind::Button, false, true, kHitCaption},
      {TControlKind::Button, true, false, kHitCaption},
      {TControlKind::Bar, true, true, kHitClient},
      {TControlKind::Bar, false, true, kHitCaption},
      {TControlKind::Bar, false, false, kHitCaption},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " visible "
                                    << c.visible << " enabled " << c.enabled);
    const TDrawnControl control{c.kind, area, c.visible, c.enabled};
    EXPECT_EQ(DragHitTest({&control, 1}, inside), c.expected);
  }
  // An empty list is valid input and leaves the point to the caption.
  EXPECT_EQ(DragHitTest({}, inside), kHitCaption);
  // A disabled button over an enabled label: the label still blocks.
  const TDrawnControl stacked[] = {{TControlKind::Button, area, true, false},
                                   {TControlKind::Label, area, true, true}};
  // The search goes on past a control that lets the point through, so a disabled one does not hide
  // an enabled one in the same place.
  EXPECT_EQ(DragHitTest(stacked, inside), kHitClient);
  // An empty rectangle holds no point.
  const TDrawnControl empty{TControlKind::Label, TRect{15, 15, 0, 13}};
  EXPECT_EQ(DragHitTest({&empty, 1}, inside), kHitCaption);
}

// The low 16 bits are x and the high 16 bits are y, each read as a signed number: 0xFF380064 has
// 0x0064 = 100 below and 0xFF38 = -200 above. Without the sign, a point left of or above the
// origin would turn into a large positive one.
TEST(WindowDrag, MessagePointsAreSignedSixteenBitPairs) {
  struct TCase {
    std::uint32_t packed;
    TPoint point;
  };
  constexpr TCase kCases[] = {
      {0x00000000u, {0, 0}},          {0x00640032u, {50, 100}},   {0xFFFFFFFFu, {-1, -1}},
      {0x80007FFFu, {32767, -32768}}, {0xFF380064u, {100, -200}}, {0x0258FC18u, {-1000, 600}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.packed);
    EXPECT_EQ(UnpackMessagePoint(c.packed), c.point);
  }
}

}  // namespace
}  // namespace quor
