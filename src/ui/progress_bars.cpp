#include "ui/progress_bars.h"

#include <algorithm>

namespace quor {

int FileBarPosition(const TProgressCount& file, int max) {
  return ScaleProgress(file, max);
}

TProgressCount RunBarShare(const TRunProgress& run) {
  if (run.Complete) return kAllDone;
  if (run.Files.Total <= 0) return run.Items;
  // The work of putting files in place: its bytes, and a share of its own for each file
  // (a small file costs its request and its swap more than its bytes).
  constexpr int64_t kFileWeight = int64_t{64} << 10;
  const int64_t bytes_total = std::max<int64_t>(run.Bytes.Total, 0);
  const int64_t bytes_done = std::clamp<int64_t>(run.Bytes.Done, 0, bytes_total);
  const int64_t files_done = std::clamp<int64_t>(run.Files.Done, 0, run.Files.Total);
  return {bytes_done + files_done * kFileWeight, bytes_total + run.Files.Total * kFileWeight};
}

int TotalBarPosition(const TRunProgress& run, int max) {
  return ScaleProgress(RunBarShare(run), max);
}

}  // namespace quor
