#pragma once
// The console updater's side of an update run: a status line and two progress bars on a
// terminal that takes cursor escapes (plain lines otherwise), and Retry/Cancel questions
// asked at the terminal or answered from the command line. A stop request (Ctrl+C,
// SIGTERM, the console's closing) at a question or during the pause before a retry
// cancels the run.

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "engine/update_engine.h"
#include "engine/update_host.h"
#include "shell/rate_meter.h"
#include "startup/command_line_options.h"
#include "tasks/dispatcher.h"
#include "ui/unattended_answers.h"

namespace quor::cli {

// The closing line about what the run fetched: the bytes downloaded against the whole
// archives of the files it put in place, and how many came as deltas. Empty when no file
// was put in place.
std::string TransferSummary(const TTransferTotals& totals);

struct THostSettings {
  bool Interactive = false;  // questions are asked at the terminal
  bool DrawOver = false;     // the status and the bars are drawn over with cursor escapes
  TVerbosity Verbosity = TVerbosity::Normal;
  // Without a terminal: Retry to the first Retries questions, the first after
  // RetryDelaySeconds, each next one after twice the last pause; or Cancel at once.
  int Retries = 0;
  int RetryDelaySeconds = 2;
  bool CancelOnError = false;
};

class TConsoleHost final : public TUpdateHost {
 public:
  TConsoleHost(TMainThreadDispatcher& dispatcher, const THostSettings& settings);
  void Attach(TUpdateEngine* engine) { engine_ = engine; }
  // Ends the drawing so that later output starts on a fresh line.
  void Finish();
  // The last status line shown (or, quiet, that would have been).
  const std::string& LastStatus() const { return status_; }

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

  bool Quiet() const { return settings_.Verbosity == TVerbosity::Quiet; }
  bool Verbose() const { return settings_.Verbosity == TVerbosity::Verbose; }
  // Where the questions and their answers go: standard output, or quiet, the errors'.
  std::ostream& QuestionStream() const;
  TRetryAnswer AnswerUnattended(const std::string& text);
  // A stop was requested: the run is cancelled, and the question is answered Cancel.
  TRetryAnswer CancelForStop();
  void Draw(bool force);
  // "1.0/3.0 MiB  1.2 MiB/s" of the piece of work under way, the rate measured here.
  std::string FileDetails();
  void PrintPlainProgress();

  TMainThreadDispatcher& dispatcher_;
  THostSettings settings_;
  TUnattendedAnswers answers_;
  TUpdateEngine* engine_ = nullptr;
  std::string status_;
  TProgressCount file_;
  TRunProgress run_;
  bool drawn_ = false;
  bool news_shown_ = false;
  std::chrono::steady_clock::time_point last_draw_{};
  std::chrono::steady_clock::time_point last_plain_line_{};
  // Transfer rate of the current piece of work.
  std::string rate_name_;
  TRateMeter rate_;
};

}  // namespace quor::cli
