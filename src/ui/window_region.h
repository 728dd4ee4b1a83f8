#pragma once
// The window's outline is cut from its background picture: every pixel of the key colour is
// a hole. The rule lives here as runs of pixels; the window unites one rectangle per run
// into its region.

#include <vector>

#include "ui/pixel_image.h"

namespace quor {

// The pixels X0 <= x < X1 of row Y. X0 < X1 always.
struct TRegionRun {
  int Y = 0;
  int X0 = 0;
  int X1 = 0;

  friend constexpr bool operator==(const TRegionRun&, const TRegionRun&) = default;
};

// The maximal runs of pixels whose colour is not `key`, row by row from the top and left to
// right within a row. A pixel is a hole only when its red, green and blue all equal the
// key's; alpha is not looked at. A row of nothing but key colour gives no run.
std::vector<TRegionRun> RegionRuns(const TPixelImage& image, TRgb key);

// The number of pixels the runs cover.
long long RegionArea(const std::vector<TRegionRun>& runs);

}  // namespace quor
