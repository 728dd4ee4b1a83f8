#pragma once
// The console updater's side of an update run: a status line and two progress bars on a
// terminal that takes cursor escapes (plain lines otherwise), the run's progress line
// (bytes, rate, time left) on the total line, and Retry/Cancel questions asked at the
// terminal or answered from the command line. A stop request (Ctrl+C, SIGTERM, the
// console's closing) at a question or during the pause before a retry cancels the run.
// With --json, standard output carries the JSON lines only (json_lines.h): the progress
// and the plan as objects, every line of text on the errors' stream.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console_texts.h"
#include "engine/update_engine.h"
#include "engine/update_host.h"
#include "json_lines.h"
#include "shell/rate_meter.h"
#include "startup/command_line_options.h"
#include "tasks/dispatcher.h"
#include "ui/progress_line.h"
#include "ui/transfer_rate.h"
#include "ui/unattended_answers.h"

namespace quor::cli {

// The closing line about what the run fetched, in `language`: the bytes downloaded, and
// the files put in place, how many by deltas and what their whole archives weigh. With
// the run's bytes known (`bytes`.Total > 0), the bytes downloaded are told against the
// bytes there were to download, never more. Empty when no file was put in place.
std::string TransferSummary(const TTransferTotals& totals, const TProgressCount& bytes,
                            TLanguage language);

// What the three lines of the terminal show.
struct TConsoleView {
  std::string Status;
  TProgressCount File;      // the bar of the piece of work under way
  std::string FileDetails;  // its bytes
  TProgressCount Run;       // the overall bar's share
  std::string Files;        // "120/16134 files"
  // The run's progress line in its forms, longest first (ui/progress_line.h).
  std::vector<std::string> Bytes;
  // The language of the bars' labels.
  TLanguage Language = TLanguage::Ru;
};
// The lines for a terminal `width` columns wide, each shorter than that (a line that
// filled the width would wrap and spoil the redrawing). The bars give way to the texts
// beside them, down to 10 cells; then the progress line takes a shorter form; texts that
// still do not fit are shortened.
std::array<std::string, 3> ConsoleLines(const TConsoleView& view, int width);

// True when an answer typed at a question means Cancel: its first character (blanks
// aside) is one of `cancel_letters`. Anything else, an empty answer too, means Retry.
bool AnswersCancel(std::string_view answer, std::string_view cancel_letters);

// The bytes of a piece of work beside its bar ("3,2 КиБ из 40 КиБ"); empty when its size
// is not known.
std::string FileBytes(const TProgressTexts& texts, int64_t done, int64_t total);

struct THostSettings {
  bool Interactive = false;  // questions are asked at the terminal
  bool DrawOver = false;     // the status and the bars are drawn over with cursor escapes
  TVerbosity Verbosity = TVerbosity::Normal;
  // Without a terminal: Retry to the first Retries questions, the first after
  // RetryDelaySeconds, each next one after twice the last pause; or Cancel at once.
  int Retries = 0;
  int RetryDelaySeconds = 2;
  bool CancelOnError = false;
  // The options whose <language> the host's words follow (a run's remote options may
  // change it); Russian without.
  const TOptions* Options = nullptr;
  // JSON lines on standard output (a "progress" object now and then, the "plan"), the
  // texts on the errors' stream. Quiet, only the plan's object of those.
  bool Json = false;
};

class TConsoleHost final : public TUpdateHost {
 public:
  // Without a clock, the steady clock: it times the redrawing and the transfer rate.
  TConsoleHost(TMainThreadDispatcher& dispatcher, const THostSettings& settings,
               TProgressClock clock = {});
  ~TConsoleHost() override;
  TConsoleHost(const TConsoleHost&) = delete;
  TConsoleHost& operator=(const TConsoleHost&) = delete;
  void Attach(TUpdateEngine* engine) { engine_ = engine; }
  // Ends the drawing so that later output starts on a fresh line.
  void Finish();
  // The last status line shown (or, quiet, that would have been).
  const std::string& LastStatus() const { return status_; }
  // The bytes of the last run as it reported them (Total 0 while it did not know them).
  const TProgressCount& RunBytes() const { return run_.Bytes; }

  void SetStatus(const std::string& text) override;
  // About as often as the window's bar moves; the byte count beside the bar follows.
  int ProgressSteps() const override { return kProgressSteps; }
  void SetFileProgress(const TProgressCount& file) override;
  void SetRunProgress(const TRunProgress& run) override;
  void PlanReady(const TRunPlan& plan) override;
  TRetryAnswer AskRetryCancel(const std::string& text, int timeout_ms) override;
  void NotifyHidden(const std::string&, const std::string&) override {}
  void NavigateNews(const std::string& url) override;
  void RunStarted() override { plan_known_ = false; }
  void RunEnded(TRunEnd) override {}
  void CloseWindow() override {}
  void ProcessPendingMessages() override { dispatcher_.ProcessPending(); }

 private:
  static constexpr int kProgressSteps = 400;
  // How often the lines are drawn anew while bytes are to come and no report arrives.
  static constexpr std::chrono::milliseconds kRedrawEvery{500};
  // How often a progress object is written at most while the stage stays.
  static constexpr std::chrono::milliseconds kJsonProgressEvery{250};

  bool Quiet() const { return settings_.Verbosity == TVerbosity::Quiet; }
  TLanguage Language() const;
  // The host's own text `id` in the options' language.
  const char* Text(TConsoleText id) const { return ConsoleText(id, Language()); }
  bool Verbose() const { return settings_.Verbosity == TVerbosity::Verbose; }
  // Where the host's lines go: standard output, or with JSON the errors' stream.
  std::ostream& Out() const;
  // Where the questions and their answers go: Out, or quiet, the errors' stream.
  std::ostream& QuestionStream() const;
  // A progress object, unless one was written less than kJsonProgressEvery ago in the
  // same stage.
  void WriteJsonProgress();
  TRetryAnswer AnswerUnattended(const std::string& text);
  // A stop was requested: the run is cancelled, and the question is answered Cancel.
  TRetryAnswer CancelForStop();
  TSteadyTime Now() const;
  void Draw(bool force);
  void PrintPlainProgress();
  // The ticker's thread: posts a redraw to the main thread every kRedrawEvery while the
  // run's bytes move, so that a stall shows as a falling rate without any report.
  void Tick();

  TMainThreadDispatcher& dispatcher_;
  THostSettings settings_;
  TUnattendedAnswers answers_;
  TProgressClock clock_;
  TUpdateEngine* engine_ = nullptr;
  std::string status_;
  TProgressCount file_;
  TRunProgress run_;
  TRunBytesLine bytes_line_;
  bool drawn_ = false;
  bool news_shown_ = false;
  bool plan_known_ = false;
  TTransferRate json_rate_;
  const char* json_stage_ = nullptr;  // of the last progress object
  TSteadyTime last_json_{};
  TSteadyTime last_draw_{};
  TSteadyTime last_plain_line_{};

  // Owned by the main thread; a posted redraw that runs after the host has gone finds it
  // expired and does nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::atomic<bool> moving_{false};
  std::mutex ticker_mutex_;
  std::condition_variable ticker_wake_;
  bool ticker_stop_ = false;
  std::thread ticker_;
};

}  // namespace quor::cli
