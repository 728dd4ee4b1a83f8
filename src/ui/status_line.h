#pragma once
// The window's status area holds the status text and, while a run downloads, the
// progress line at its right end. Both stay inside the area, shortened when they must,
// and the area itself lies clear of the buttons (ui/layout.h).

#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"
#include "ui/layout.h"
#include "ui/text_fit.h"

namespace quor {

// Where a text of width x height lies in `area` when its top is at `top` and it is aligned
// as told; clipped to the area, so a text that does not fit covers the area's width.
constexpr TRect PlaceText(const TRect& area, int top, TTextAlign align, int width, int height) {
  const int left = align == TTextAlign::Right ? area.Right() - width : area.Left;
  const int clipped_left = left < area.Left ? area.Left : left;
  const int right = left + width > area.Right() ? area.Right() : left + width;
  const int bottom = top + height > area.Bottom() ? area.Bottom() : top + height;
  const int clipped_top = top < area.Top ? area.Top : top;
  return {clipped_left, clipped_top, right - clipped_left, bottom - clipped_top};
}

// Where each text goes, and the texts as they are to be drawn.
struct TStatusLine {
  TRect StatusArea;    // the status text, from its left edge
  TRect ProgressArea;  // the progress line, against its right edge; empty without one
  std::string Status;
  std::string Progress;
};

// Lays out `status` and the progress line in `area`. `progress` holds the forms the
// line can take, longest first (none without a line): the first that fits stands at the
// right end, leaving the status at least a quarter of the area; when none fits, the
// shortest is shortened at its end. The status takes the rest less `gap`, shortened in
// its middle (its start says what happens, its end names the file).
TStatusLine LayoutStatusLine(const TRect& area, std::string_view status,
                             const std::vector<std::string>& progress, int gap,
                             const TTextMeasure& measure);

}  // namespace quor
