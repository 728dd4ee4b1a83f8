/*
 * Drains the queue with PeekMessageW, going on past WM_QUIT; the last exit code taken is the one
 * the destructor posts.
 */
#include "shell/message_pump_win.h"

namespace quor {

TMessagePump::~TMessagePump() {
  if (quit_code_) PostQuitMessage(static_cast<int>(*quit_code_));
}

void TMessagePump::DispatchWaiting() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit_code_ = message.wParam;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace quor
