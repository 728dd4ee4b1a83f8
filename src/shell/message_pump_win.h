#pragma once
// Pumps the calling thread's message queue from inside a handler or a wait, where a
// WM_QUIT taken from the queue must not be lost: the program's own loop has to see it to
// end. Included only by *_win.cpp files.

#include <windows.h>

#include <optional>

namespace quor {

// Holds the quit request it took from the queue and posts it again when it goes. Until
// then the request stays out of the queue, so pumping again does not just take it again.
class TMessagePump {
 public:
  TMessagePump() = default;
  ~TMessagePump();
  TMessagePump(const TMessagePump&) = delete;
  TMessagePump& operator=(const TMessagePump&) = delete;

  // Translates and dispatches every message waiting now, without waiting for more.
  void DispatchWaiting();

 private:
  std::optional<WPARAM> quit_code_;
};

}  // namespace quor
