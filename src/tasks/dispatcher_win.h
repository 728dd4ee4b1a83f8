#pragma once
// The window program's dispatcher: tasks travel as messages to a hidden message-only
// window, so they also run inside modal loops (message boxes), and the wait pumps the
// thread's whole message queue. Included only by *_win.cpp files.

#include <memory>

#include "tasks/dispatcher.h"

namespace quor {

// The calling thread becomes the main thread.
std::unique_ptr<TMainThreadDispatcher> MakeWin32Dispatcher();

}  // namespace quor
