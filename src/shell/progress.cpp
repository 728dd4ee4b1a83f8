/*
 * Divides before it multiplies, in doubles, so large counts cannot overflow; 1 of 8 in 100 steps
 * is 12.5 and gives 12.
 */
#include "shell/progress.h"

#include <cmath>

namespace quor {

int ScaleProgress(const TProgressCount& progress, int steps) {
  if (progress.Total <= 0) return 0;
  const double quotient = static_cast<double>(progress.Done) / static_cast<double>(progress.Total);
  const double scaled = std::nearbyint(static_cast<double>(steps) * quotient);  // halves to even
  // Done may exceed Total: 3 of 2 in 10 steps scales to 15 and returns 10.
  if (scaled > steps) return steps;
  return scaled < 0 ? 0 : static_cast<int>(scaled);
}

}  // namespace quor
