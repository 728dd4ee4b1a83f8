/*
 * Counts bytes over a window of clock time, less the pauses between Paused and Resumed, and starts
 * a new window after each one that kept the pace.
 */
#include "net/speed_floor.h"

#include <string>
#include <utility>

namespace quor {

TSpeedFloorWatch::TSpeedFloorWatch(TSpeedFloor floor)
    : floor_(std::move(floor)), window_start_(floor_.Now()) {}

void TSpeedFloorWatch::Paused() {
  paused_at_ = floor_.Now();
}

void TSpeedFloorWatch::Resumed() {
  excluded_ += floor_.Now() - paused_at_;
}

void TSpeedFloorWatch::Check() {
  const TSpeedFloor::TClock::time_point now = floor_.Now();
  const auto counted =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start_ - excluded_);
  if (counted < floor_.Window) return;
  // bytes / seconds < floor, without a division; both sides stay far inside 64 bits.
  if (bytes_ * 1000 < floor_.BytesPerSecond * counted.count()) {
    throw TTooSlowError("The source sent " + std::to_string(bytes_) + " bytes in " +
                        std::to_string(counted.count()) + " ms, slower than " +
                        std::to_string(floor_.BytesPerSecond) + " bytes/s");
  }
  window_start_ = now;
  excluded_ = {};
  bytes_ = 0;
}

}  // namespace quor
