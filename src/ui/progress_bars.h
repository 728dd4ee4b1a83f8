#pragma once
// Where the window's two bars stand for what the update run reports. A bar's position is
// a number of filled pixels, 0 to its Max (its width).

#include "shell/progress.h"

namespace quor {

// The current-file bar: ScaleProgress of the piece of work to the bar's Max, so a bar
// moves exactly by the steps the reports are throttled to when the host asks for Max
// steps. A piece of unknown or empty size (total <= 0) stays at 0.
int FileBarPosition(const TProgressCount& file, int max);

// The part of the overall bar to fill: all of it when the run is complete; once the run has
// decided what it replaces, the work of that (its bytes, and a share for each file put in
// place), not the checks that ran ahead; before that, the items checked.
TProgressCount RunBarShare(const TRunProgress& run);
// The overall bar: RunBarShare scaled to the bar's Max as the file bar's.
int TotalBarPosition(const TRunProgress& run, int max);

}  // namespace quor
