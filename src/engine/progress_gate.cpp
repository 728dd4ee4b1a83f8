#include "engine/progress_gate.h"

namespace quor {

TProgressCallback TProgressGate::Callback() {
  return [this](const std::string& name, int64_t done, int64_t total) {
    return Report(name, done, total);
  };
}

bool TProgressGate::Report(const std::string& name, int64_t done, int64_t total) {
  {
    const std::lock_guard lock(mutex_);
    if (!open_) {
      held_ = true;
      latest_ = {name, done, total};
      return true;
    }
  }
  // Not under the lock: a report at the start or the end waits for the main thread,
  // which may be about to take the lock in Open.
  return reporter_.ReportProgress(name, done, total);
}

void TProgressGate::Open() {
  // The held report goes out under the lock, so every report the worker passes on after
  // seeing the gate open is queued behind it. On the main thread the reporter never
  // waits, so holding the lock here cannot block the worker for long.
  const std::lock_guard lock(mutex_);
  if (open_) return;
  open_ = true;
  if (held_) reporter_.ReportProgress(latest_.Name, latest_.Done, latest_.Total);
}

void TProgressGate::Close() {
  const std::lock_guard lock(mutex_);
  open_ = false;
  held_ = false;
}

}  // namespace quor
