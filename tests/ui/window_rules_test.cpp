/*
 * Checks the decisions behind the window without a real window: whether it may close, what the
 * close button does next, which queued messages concern it, when the tray icon and its balloon
 * appear and how an empty label is measured. Only TTrayRules keeps state, so its test is one
 * sequence in which each step builds on the one before; the rest are plain functions from inputs
 * to a result.
 */
#include "ui/window_rules.h"

#include <gtest/gtest.h>

#include "ui/window_texts.h"

namespace quor {
namespace {

TEST(CloseQuery, GrantedOnlyWhileIdle) {
  const TCloseQueryDecision idle = DecideCloseQuery(false);
  EXPECT_TRUE(idle.MayClose);
  EXPECT_FALSE(idle.CancelRun);
  const TCloseQueryDecision busy = DecideCloseQuery(true);
  EXPECT_FALSE(busy.MayClose);
  EXPECT_TRUE(busy.CancelRun);
  EXPECT_STREQ(WindowText(TWindowText::Cancelling, TLanguage::Ru), "Отменение ...");
}

// A press during a run cannot close at once: it cancels and starts a timer, a tick that still
// finds the run busy cancels and waits for another, and the first idle tick stops the timer and
// closes.
TEST(CloseButton, DuringARunCancelsAndClosesOnTheFirstIdleTick) {
  struct TCase {
    bool Busy;
    bool FromTimer;
    TCloseButtonAction Expected;
  };
  constexpr TCase kCases[] = {
      {true, false, TCloseButtonAction::CancelAndStartTimer},
      {true, true, TCloseButtonAction::CancelAndTickAgain},
      {false, true, TCloseButtonAction::StopTimerAndClose},
      {false, false, TCloseButtonAction::Close},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "busy " << c.Busy << " timer " << c.FromTimer);
    EXPECT_EQ(DecideCloseButton(c.Busy, c.FromTimer), c.Expected);
  }
  EXPECT_EQ(kCloseTimerMs, 50);
  EXPECT_EQ(kStartTimerMs, 333);
}

TEST(QueuedMessages, RegisteredMessagesAndTheExactMinimizeCommand) {
  constexpr uint32_t kFocus = 0xC123;
  constexpr uint32_t kClose = 0xC124;
  EXPECT_EQ(ClassifyQueuedMessage(kFocus, 0, kFocus, kClose), TQueuedMessageKind::Focus);
  EXPECT_EQ(ClassifyQueuedMessage(kClose, 0, kFocus, kClose), TQueuedMessageKind::Close);
  // Number and parameter must both match: 274 with 61472 minimizes, while 61473, one bit away,
  // gives None.
  EXPECT_EQ(ClassifyQueuedMessage(274, 61472, kFocus, kClose), TQueuedMessageKind::Minimize);
  // SC_MINIMIZE with low bits, SC_MAXIMIZE, SC_CLOSE: not the minimize command.
  EXPECT_EQ(ClassifyQueuedMessage(274, 61473, kFocus, kClose), TQueuedMessageKind::None);
  EXPECT_EQ(ClassifyQueuedMessage(274, 61488, kFocus, kClose), TQueuedMessageKind::None);
  EXPECT_EQ(ClassifyQueuedMessage(274, 61536, kFocus, kClose), TQueuedMessageKind::None);
  // The progress message number and ordinary messages are not the window's business here.
  EXPECT_EQ(ClassifyQueuedMessage(1025, 3, kFocus, kClose), TQueuedMessageKind::None);
  EXPECT_EQ(ClassifyQueuedMessage(0x0010, 0, kFocus, kClose), TQueuedMessageKind::None);
  // Unregistered numbers (0) never match a message 0.
  EXPECT_EQ(ClassifyQueuedMessage(0, 0, 0, 0), TQueuedMessageKind::None);
}

TEST(TrayRules, MinimizeHidesClickRestoresAndClearsTheBalloon) {
  TTrayRules tray;
  EXPECT_TRUE(tray.WindowShown());
  EXPECT_FALSE(tray.IconShown());
  // No balloon while the window is on the screen.
  EXPECT_FALSE(tray.NotifyHidden("Progress", "done"));
  EXPECT_EQ(tray.BalloonText(), "");

  tray.HideToTray();
  EXPECT_FALSE(tray.WindowShown());
  EXPECT_TRUE(tray.IconShown());
  // The return value tells whether the balloon was taken, which needs the window to be hidden; the
  // refused call above left the texts empty.
  EXPECT_TRUE(tray.NotifyHidden("Progress", "Проверка завершена успешно!"));
  EXPECT_EQ(tray.BalloonTitle(), "Progress");
  EXPECT_EQ(tray.BalloonText(), "Проверка завершена успешно!");

  tray.TrayIconClick();
  EXPECT_TRUE(tray.WindowShown());
  EXPECT_FALSE(tray.IconShown());
  EXPECT_EQ(tray.BalloonTitle(), "");
  EXPECT_EQ(tray.BalloonText(), "");

  // A second focus request while shown changes nothing.
  tray.TrayIconClick();
  EXPECT_TRUE(tray.WindowShown());
}

TEST(Labels, AnEmptyLabelMeasuresAsOneSpace) {
  EXPECT_EQ(LabelMeasureText(""), " ");
  EXPECT_EQ(LabelMeasureText("Проверка файлов.."), "Проверка файлов..");
}

}  // namespace
}  // namespace quor
