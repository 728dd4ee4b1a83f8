#include <windows.h>

#include <atomic>
#include <iostream>
#include <mutex>

#include "shell/console_control.h"
#include "shell/handles_win.h"

namespace quor {
namespace {

// The system ends the program when the handler of a closing console returns, and at the
// latest some five seconds after the event: the handler waits for the clean-up a little
// less than that.
constexpr DWORD kCloseGraceMs = 4500;
constexpr int kHandlerLagMs = 500;

std::atomic<bool> g_stop_requested{false};
// Both manual-reset events live as long as the program: the handler runs on a thread of
// its own and may still wait while the program ends.
TScopedKernelHandle& StopEvent() {
  static TScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return event;
}
TScopedKernelHandle& HandledEvent() {
  static TScopedKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return event;
}

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_stop_requested.store(true);
      SetEvent(StopEvent().Get());
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_stop_requested.store(true);
      SetEvent(StopEvent().Get());
      WaitForSingleObject(HandledEvent().Get(), kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void WatchStopRequests() {
  static std::once_flag once;
  std::call_once(once, [] {
    StopEvent();
    HandledEvent();
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  });
}

bool StopRequested() {
  return g_stop_requested.load();
}

bool WaitForStopRequest(int timeout_ms) {
  if (StopRequested() || !StopEvent().IsValid()) return StopRequested();
  WaitForSingleObject(StopEvent().Get(), static_cast<DWORD>(timeout_ms));
  return StopRequested();
}

void StopHandled() {
  if (HandledEvent().IsValid()) SetEvent(HandledEvent().Get());
}

TConsoleRead ReadConsoleLine(std::string& line, int timeout_ms) {
  if (StopRequested()) return TConsoleRead::Stopped;
  if (std::cin.rdbuf()->in_avail() <= 0 && StopEvent().IsValid()) {
    const HANDLE waits[] = {StopEvent().Get(), GetStdHandle(STD_INPUT_HANDLE)};
    const DWORD woke = WaitForMultipleObjects(
        2, waits, FALSE, timeout_ms > 0 ? static_cast<DWORD>(timeout_ms) : INFINITE);
    if (StopRequested()) return TConsoleRead::Stopped;
    if (woke == WAIT_TIMEOUT) return TConsoleRead::TimedOut;
  }
  if (std::getline(std::cin, line)) return TConsoleRead::Line;
  // Ctrl+C makes the console's read give up before the handler, on a thread of its own,
  // has noted it: a read that ends so is given that moment.
  if (WaitForStopRequest(kHandlerLagMs)) return TConsoleRead::Stopped;
  return TConsoleRead::Ended;
}

}  // namespace quor
