#pragma once
// The slowest pace a transfer may keep before its source counts as failed for it. The
// idle time-out alone lets a source that trickles a byte now and then hold a download
// for ever; a floor over a window of time lets it go to the next source instead.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "net/net_socket.h"

namespace quor {

struct TSpeedFloor {
  using TClock = std::chrono::steady_clock;
  int64_t BytesPerSecond = 1024;
  std::chrono::milliseconds Window{30000};
  // The clock the pace is read from; a test gives one of its own (each copy of the floor
  // keeps its own copy of it).
  std::function<TClock::time_point()> Now = [] { return TClock::now(); };
};

// A transfer found slower than its floor: a time-out of a kind, but never one to try on
// the same connection again.
class TTooSlowError : public TSocketError {
 public:
  explicit TTooSlowError(const std::string& what) : TSocketError(what, TNetFault::TimedOut) {}
};

// Measures one transfer against a floor, over windows one after another: a window that
// passed whole below the floor fails the transfer. Time spent waiting for the speed limit
// does not count, so a limit below the floor never fails a source by itself.
class TSpeedFloorWatch {
 public:
  // The transfer starts now.
  explicit TSpeedFloorWatch(TSpeedFloor floor);
  void Received(size_t bytes) { bytes_ += static_cast<int64_t>(bytes); }
  // The transfer is about to wait for the speed limit; Resumed when the wait is over.
  void Paused();
  void Resumed();
  // Before a wait for more bytes: throws TTooSlowError when a whole window has passed
  // below the floor.
  void Check();

 private:
  TSpeedFloor floor_;
  TSpeedFloor::TClock::time_point window_start_;
  TSpeedFloor::TClock::time_point paused_at_;
  TSpeedFloor::TClock::duration excluded_{};
  int64_t bytes_ = 0;
};

}  // namespace quor
