#include "ui/window_rules.h"

namespace quor {
namespace {

// Numbers of the system's minimize command; portable code cannot include the Win32 headers.
constexpr uint32_t kSysCommandMessage = 0x0112;  // WM_SYSCOMMAND
constexpr uint64_t kMinimizeCommand = 0xF020;    // SC_MINIMIZE

}  // namespace

TCloseQueryDecision DecideCloseQuery(bool busy) {
  // A run cannot stop in the middle of a step, so the window stays until it has ended.
  return busy ? TCloseQueryDecision{false, true} : TCloseQueryDecision{true, false};
}

TCloseButtonAction DecideCloseButton(bool busy, bool from_timer) {
  if (busy)
    return from_timer ? TCloseButtonAction::CancelAndTickAgain
                      : TCloseButtonAction::CancelAndStartTimer;
  return from_timer ? TCloseButtonAction::StopTimerAndClose : TCloseButtonAction::Close;
}

TQueuedMessageKind ClassifyQueuedMessage(uint32_t message, uint64_t wparam, uint32_t focus_message,
                                         uint32_t close_message) {
  // The registered numbers are never 0 once registered; an unregistered one matches nothing.
  if (focus_message != 0 && message == focus_message) return TQueuedMessageKind::Focus;
  if (close_message != 0 && message == close_message) return TQueuedMessageKind::Close;
  // Only the exact command number; a command with the system's internal low bits set is
  // not a queued minimize request of the kind this hook is for.
  if (message == kSysCommandMessage && wparam == kMinimizeCommand)
    return TQueuedMessageKind::Minimize;
  return TQueuedMessageKind::None;
}

}  // namespace quor
