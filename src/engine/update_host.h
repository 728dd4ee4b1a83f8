#pragma once
// What an update run needs of the program that hosts it: the window, the console
// updater, or a test. The run calls these on the main thread only.

#include <string>

namespace quor {

enum class TRetryAnswer { Retry, Cancel, TimedOut };

class TUpdateHost {
 public:
  virtual ~TUpdateHost() = default;

  // The status line.
  virtual void SetStatus(const std::string& text) = 0;
  // New positions (0 to TUpdateEngine::kBarMax) of the current-file and overall bars.
  virtual void SetFileBar(int position) = 0;
  virtual void SetTotalBar(int position) = 0;
  // A Retry/Cancel question with an error icon; `timeout_ms` > 0 gives up after that time
  // and answers TimedOut.
  virtual TRetryAnswer AskRetryCancel(const std::string& text, int timeout_ms) = 0;
  // At the successful end of a run: a host whose window is hidden in the tray shows the
  // balloon; others may ignore it.
  virtual void NotifyHidden(const std::string& title, const std::string& text) = 0;
  // Asks the news pane to show the (encoded) address, unless it already shows a page.
  virtual void NavigateNews(const std::string& url) = 0;
  // The enabled state of the Check and Start buttons changed.
  virtual void ButtonsChanged(bool check_enabled, bool start_enabled) = 0;
  // Closes the window after the hand-over to a new executable.
  virtual void CloseWindow() = 0;
  // Lets pending window messages run.
  virtual void ProcessPendingMessages() = 0;
};

}  // namespace quor
