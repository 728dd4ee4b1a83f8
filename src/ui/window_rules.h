#pragma once
// The main window's rules that do not depend on a toolkit: when a close request is
// granted, what the Close button does during a run, which queued messages the window
// reacts to, and how the window moves between the screen and the tray. The Win32 shell
// (and a later native Linux one) only carries out what these decide.

#include <cstdint>
#include <string>

namespace quor {

// A close request (the Cancel button, the Close button once idle, the close message of
// another program, the system's close command, Start with close_updater, the close after
// the self-update hand-over).
struct TCloseQueryDecision {
  bool MayClose = false;
  // Cancel the run (set Cancelled, which signals CancelEvent) and show the Cancelling
  // text (ui/window_texts.h).
  bool CancelRun = false;
};
TCloseQueryDecision DecideCloseQuery(bool busy);

// The Close button, pressed or ticking again through its close timer.
enum class TCloseButtonAction {
  CancelAndStartTimer,  // busy, pressed: cancel the run, tick every kCloseTimerMs
  CancelAndTickAgain,   // busy, a tick: cancel again (a run may have begun meanwhile), wait
  StopTimerAndClose,    // idle, a tick: the run has ended; release the timer and close
  Close,                // idle, pressed: close at once
};
TCloseButtonAction DecideCloseButton(bool busy, bool from_timer);

inline constexpr int kCloseTimerMs = 50;
inline constexpr int kStartTimerMs = 333;

// What a message taken from the main thread's queue means to the window. `message` and
// `wparam` as taken; the two registered messages of this installation.
enum class TQueuedMessageKind { None, Focus, Close, Minimize };
TQueuedMessageKind ClassifyQueuedMessage(uint32_t message, uint64_t wparam, uint32_t focus_message,
                                         uint32_t close_message);

// Where the window is: on the screen (no tray icon) or hidden in the tray (icon shown).
// The balloon texts belong to the tray icon and are cleared whenever it is clicked.
class TTrayRules {
 public:
  bool WindowShown() const { return shown_; }
  bool IconShown() const { return !shown_; }
  const std::string& BalloonTitle() const { return balloon_title_; }
  const std::string& BalloonText() const { return balloon_text_; }

  // The Minimize button or a queued minimize command.
  void HideToTray() { shown_ = false; }
  // A click on the tray icon, or the focus message of a second instance.
  void TrayIconClick() {
    balloon_title_.clear();
    balloon_text_.clear();
    shown_ = true;
  }
  // The end of a successful run: a balloon, but only while the window is in the tray.
  // True when one is to be shown.
  bool NotifyHidden(const std::string& title, const std::string& text) {
    if (shown_) return false;
    balloon_title_ = title;
    balloon_text_ = text;
    return true;
  }

 private:
  bool shown_ = true;
  std::string balloon_title_;
  std::string balloon_text_;
};

// The text by which a label measures itself: an empty label still takes the room of one
// space, so an empty status line keeps its place (and blocks dragging there).
inline std::string LabelMeasureText(const std::string& text) {
  return text.empty() ? " " : text;
}

}  // namespace quor
