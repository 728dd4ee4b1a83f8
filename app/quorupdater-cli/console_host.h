#pragma once
// The console updater's side of an update run: a status line and two progress bars on a
// terminal (plain lines otherwise), and Retry/Cancel questions asked at the terminal or
// answered from the command line.

#include <chrono>
#include <cstdint>
#include <string>

#include "engine/update_engine.h"
#include "engine/update_host.h"
#include "tasks/dispatcher.h"

namespace quor::cli {

// The closing line about what the run fetched: the bytes downloaded against the whole
// archives of the files it put in place, and how many came as deltas. Empty when no file
// was put in place.
std::string TransferSummary(const TTransferTotals& totals);

struct TAnswerPolicy {
  bool Interactive = false;    // ask at the terminal
  int Retries = 0;             // otherwise: answer Retry this many times in all...
  bool CancelOnError = false;  // ...or Cancel at once
};

class TConsoleHost final : public TUpdateHost {
 public:
  TConsoleHost(TMainThreadDispatcher& dispatcher, TAnswerPolicy policy);
  void Attach(TUpdateEngine* engine) { engine_ = engine; }
  // Ends the drawing so that later output starts on a fresh line.
  void Finish();

  void SetStatus(const std::string& text) override;
  // About as often as the window's bar moves; the byte count beside the bar follows.
  int ProgressSteps() const override { return kProgressSteps; }
  void SetFileProgress(const TProgressCount& file) override;
  void SetRunProgress(const TRunProgress& run) override;
  TRetryAnswer AskRetryCancel(const std::string& text, int timeout_ms) override;
  void NotifyHidden(const std::string&, const std::string&) override {}
  void NavigateNews(const std::string& url) override;
  void RunStarted() override {}
  void RunEnded(TRunEnd) override {}
  void CloseWindow() override {}
  void ProcessPendingMessages() override { dispatcher_.ProcessPending(); }

 private:
  static constexpr int kProgressSteps = 400;

  void Draw(bool force);
  std::string FileDetails();

  TMainThreadDispatcher& dispatcher_;
  TAnswerPolicy policy_;
  TUpdateEngine* engine_ = nullptr;
  std::string status_;
  TProgressCount file_;
  TRunProgress run_;
  bool drawn_ = false;
  bool news_shown_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  // Transfer rate of the current piece of work.
  std::string rate_name_;
  int64_t rate_done_ = 0;
  std::chrono::steady_clock::time_point rate_time_{};
  double rate_ = 0;
};

}  // namespace quor::cli
