#pragma once
// The packer's progress. On a terminal that takes cursor escapes: one line drawn over,
// at most ten times a second, with the files and bytes done, the rate and the time left.
// Elsewhere (a log, a pipe, TERM=dumb): the same figures as a line every few seconds.
// Verbose, each file compressed or checked also gets a line of its own; quiet, nothing.

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>

#include "pack/pack_progress.h"
#include "shell/rate_meter.h"
#include "startup/command_line_options.h"

namespace quor::pack {

class TProgressPrinter {
 public:
  // Writes to `out`; `verb` says what was done to a file, in its line ("packed",
  // "checked").
  TProgressPrinter(std::ostream& out, bool draw_over, TVerbosity verbosity, const char* verb);
  // Called one report at a time (the tracker's lock).
  void operator()(const TPackProgress& progress);
  // Clears the progress line so the report starts on an empty one.
  void Finish();

 private:
  using TClock = std::chrono::steady_clock;

  void Draw(const std::string& line);
  void Clear();

  std::ostream& out_;
  bool draw_over_;
  TVerbosity verbosity_;
  const char* verb_;
  int width_;
  size_t drawn_ = 0;  // columns of the line on the terminal now
  TPackStage stage_ = TPackStage::Files;
  TRateMeter rate_;
  TClock::time_point last_shown_;
};

}  // namespace quor::pack
