#pragma once
// Message boxes of the window program.

#include <windows.h>

#include <string>

#include "engine/update_host.h"

namespace quor {

// A Retry/Cancel box with the error icon, owned by `owner`. With `timeout_ms` > 0 the box
// closes itself after that time and the answer is TimedOut. The system's own timed box
// cannot be used for that: Wine's ignores the time-out and waits for the player.
TRetryAnswer AskRetryCancelBox(HWND owner, const std::wstring& text, const std::wstring& caption,
                               int timeout_ms);

}  // namespace quor
