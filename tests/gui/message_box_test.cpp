// The timed Retry/Cancel box in this process: it must close itself when its time runs out
// (Wine's own timed box does not), and otherwise answer what the player pressed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "gui_driver.h"
#include "message_box_win.h"

namespace quor::test::gui {
namespace {

// Presses `button` on the first dialog of this process once it is up; gives up when
// `stop` is set.
std::thread PressWhenUp(int button, std::atomic<bool>& stop, std::atomic<bool>& pressed) {
  return std::thread([button, &stop, &pressed] {
    while (!stop) {
      for (HWND dialog : WindowsOf(GetCurrentProcessId(), L"#32770")) {
        if (IsWindowVisible(dialog)) {
          PostMessageW(dialog, WM_COMMAND, static_cast<WPARAM>(button), 0);
          pressed = true;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

TEST(TimedBox, ClosesItselfWhenTheTimeRunsOut) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  const TRetryAnswer answer = AskRetryCancelBox(nullptr, L"Nobody answers", L"Timed box", 300);
  EXPECT_EQ(answer, TRetryAnswer::TimedOut);
  // No box is left behind.
  EXPECT_TRUE(WindowsOf(GetCurrentProcessId(), L"#32770").empty() ||
              !IsWindowVisible(WindowsOf(GetCurrentProcessId(), L"#32770").front()));
}

TEST(TimedBox, AnswersRetryOrCancelBeforeTheTimeRunsOut) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  struct TCase {
    int Button;
    int TimeoutMs;
    TRetryAnswer Expected;
  };
  // A long time-out the press comes well before, and no time-out at all.
  constexpr TCase kCases[] = {
      {IDRETRY, 600000, TRetryAnswer::Retry},
      {IDCANCEL, 600000, TRetryAnswer::Cancel},
      {IDRETRY, 0, TRetryAnswer::Retry},
      {IDCANCEL, 0, TRetryAnswer::Cancel},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "button " << c.Button << " timeout " << c.TimeoutMs);
    std::atomic<bool> stop{false};
    std::atomic<bool> pressed{false};
    std::thread presser = PressWhenUp(c.Button, stop, pressed);
    const TRetryAnswer answer = AskRetryCancelBox(nullptr, L"Press me", L"Timed box", c.TimeoutMs);
    stop = true;
    presser.join();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(answer, c.Expected);
  }
}

TEST(TimedBox, ASecondBoxAfterATimedOutOneStillWaitsForItsAnswer) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  EXPECT_EQ(AskRetryCancelBox(nullptr, L"First", L"Timed box", 200), TRetryAnswer::TimedOut);
  // The first box's timer must not end the second one.
  std::atomic<bool> stop{false};
  std::atomic<bool> pressed{false};
  std::thread presser = PressWhenUp(IDRETRY, stop, pressed);
  EXPECT_EQ(AskRetryCancelBox(nullptr, L"Second", L"Timed box", 0), TRetryAnswer::Retry);
  stop = true;
  presser.join();
}

}  // namespace
}  // namespace quor::test::gui
