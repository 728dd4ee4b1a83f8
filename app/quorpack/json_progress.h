#pragma once
// The packer's progress as JSON objects (pack_json.h) on a stream, for --json: one when a
// stage starts and when its last file is done, and between those at most one every
// quarter second.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "pack/pack_progress.h"
#include "shell/rate_meter.h"

namespace quor::pack {

class TJsonProgress {
 public:
  using TClock = std::chrono::steady_clock;
  using TNow = TClock::time_point (*)();

  explicit TJsonProgress(std::ostream& out, TNow now = &TClock::now);
  // A report of a build or a check, one at a time (the tracker's lock).
  void operator()(const TPackProgress& progress);
  // A file of a publish put in place or deleted: the count, no bytes.
  void Step(const std::string& name);

 private:
  static constexpr std::chrono::milliseconds kEvery{250};

  // True when an object is due now for `stage` (`last`: the stage's last report).
  bool Due(const char* stage, bool last);

  std::ostream& out_;
  TNow now_;
  const char* stage_ = nullptr;  // of the last object written
  TClock::time_point last_written_{};
  TRateMeter rate_;
  int64_t steps_ = 0;
};

}  // namespace quor::pack
