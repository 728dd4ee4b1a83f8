#include "tasks/dispatcher_win.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace quor {
namespace {

// A quit request made while the main thread waits for a worker belongs to the program's
// own message loop: the wait ends as usual and leaves the request in the queue.
TEST(Win32Dispatcher, WaitLeavesAQuitRequestForTheProgramsLoop) {
  const auto dispatcher = MakeWin32Dispatcher();
  TEvent done;
  dispatcher->Post([&] {
    PostQuitMessage(5);
    // Runs after the quit request is in the queue: the wait must not end at the request.
    dispatcher->Post([&] { done.Set(); });
  });
  dispatcher->WaitProcessingMessages(done);
  EXPECT_TRUE(done.IsSet());
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 5u);
}

}  // namespace
}  // namespace quor
