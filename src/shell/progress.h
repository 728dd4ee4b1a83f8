#pragma once
// How far a piece of work and an update run are, in the units of the work (bytes as a
// rule, patch-list items for the run), never in the units of a display: each host scales
// them to what it draws.

#include <cstdint>

namespace quor {

// Work done out of the work in all. Total <= 0: not known, or nothing to do.
struct TProgressCount {
  int64_t Done = 0;
  int64_t Total = 0;
  bool operator==(const TProgressCount&) const = default;
};

// A piece of work reported as finished when its own count is not at hand (or was empty).
inline constexpr TProgressCount kAllDone{1, 1};

// How far an update run is.
struct TRunProgress {
  // Patch-list items dealt with, of the items in the list.
  TProgressCount Items;
  // Bytes of archives and deltas fetched, of the bytes the run will fetch; Total 0 while
  // the run does not know them.
  TProgressCount Bytes;
  // Files put in place (or given up), of the files the run's plan replaces; Total 0 until
  // the check has decided every file, and when there is nothing to replace.
  TProgressCount Files;
  // The run ended well: all of its work is done, whatever the counts say (an empty list
  // has no items to count).
  bool Complete = false;
  bool operator==(const TRunProgress&) const = default;
};

// round(steps × done ÷ total), the quotient as a double, halves to even, limited to
// 0..steps; 0 when total <= 0. One rule for the reports' throttling and for the bars, so
// a report passed on is exactly a step a bar can show.
int ScaleProgress(const TProgressCount& progress, int steps);

}  // namespace quor
