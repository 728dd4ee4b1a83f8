/*
 * Scans each picture row for stretches of non-key pixels and can add up their lengths.
 */
#include "ui/window_region.h"

namespace quor {

std::vector<TRegionRun> RegionRuns(const TPixelImage& image, TRgb key) {
  std::vector<TRegionRun> runs;
  for (int y = 0; y < image.Height(); ++y) {
    const auto row = image.Row(y);
    int x = 0;
    while (x < image.Width()) {
      while (x < image.Width() && PixelColor(row[static_cast<std::size_t>(x)]) == key) ++x;
      const int start = x;
      while (x < image.Width() && PixelColor(row[static_cast<std::size_t>(x)]) != key) ++x;
      // A row that ends in key colour leaves start and x both at the width, so no empty run is
      // stored.
      if (x > start) runs.push_back(TRegionRun{y, start, x});
    }
  }
  return runs;
}

long long RegionArea(const std::vector<TRegionRun>& runs) {
  long long area = 0;
  for (const TRegionRun& run : runs) area += run.X1 - run.X0;
  return area;
}

}  // namespace quor
