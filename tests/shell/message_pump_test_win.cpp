#include "shell/message_pump_win.h"

#include <gtest/gtest.h>

#include <optional>

namespace quor {
namespace {

constexpr UINT kCounted = WM_APP + 7;

// A message-only window that counts the kCounted messages dispatched to it.
class TCountingWindow {
 public:
  TCountingWindow() {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kClass;
    RegisterClassW(&window_class);  // fails harmlessly when already registered
    window_ = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    Count() = 0;
  }
  ~TCountingWindow() { DestroyWindow(window_); }
  TCountingWindow(const TCountingWindow&) = delete;
  TCountingWindow& operator=(const TCountingWindow&) = delete;

  HWND Get() const { return window_; }
  static int& Count() {
    static int count = 0;
    return count;
  }

 private:
  static constexpr wchar_t kClass[] = L"QuorMessagePumpTest";
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kCounted) ++Count();
    return DefWindowProcW(window, message, wparam, lparam);
  }
  HWND window_ = nullptr;
};

// A WM_QUIT waiting in the queue, taken out (with its code) when there is one.
std::optional<WPARAM> TakeQuit() {
  MSG message;
  if (!PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) return std::nullopt;
  return message.wParam;
}

TEST(MessagePump, KeepsAQuitRequestUntilItGoesAndPumpsOnMeanwhile) {
  const TCountingWindow window;
  ASSERT_NE(window.Get(), nullptr);
  {
    TMessagePump pump;
    PostMessageW(window.Get(), kCounted, 0, 0);
    PostQuitMessage(7);
    PostMessageW(window.Get(), kCounted, 0, 0);
    pump.DispatchWaiting();
    EXPECT_EQ(TCountingWindow::Count(), 2);
    // Out of the queue while the pump lives, so pumping again does not meet it again...
    EXPECT_EQ(TakeQuit(), std::nullopt);
    // ...and later messages are still dispatched.
    PostMessageW(window.Get(), kCounted, 0, 0);
    pump.DispatchWaiting();
    EXPECT_EQ(TCountingWindow::Count(), 3);
  }
  EXPECT_EQ(TakeQuit(), std::optional<WPARAM>(7));
}

TEST(MessagePump, PostsNoQuitWhenNoneCame) {
  const TCountingWindow window;
  ASSERT_NE(window.Get(), nullptr);
  {
    TMessagePump pump;
    PostMessageW(window.Get(), kCounted, 0, 0);
    pump.DispatchWaiting();
  }
  EXPECT_EQ(TCountingWindow::Count(), 1);
  EXPECT_EQ(TakeQuit(), std::nullopt);
}

}  // namespace
}  // namespace quor
