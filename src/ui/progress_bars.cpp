#include "ui/progress_bars.h"

namespace quor {

int FileBarPosition(const TProgressCount& file, int max) {
  return ScaleProgress(file, max);
}

TProgressCount RunBarShare(const TRunProgress& run) {
  return run.Complete ? kAllDone : run.Items;
}

int TotalBarPosition(const TRunProgress& run, int max) {
  return ScaleProgress(RunBarShare(run), max);
}

}  // namespace quor
