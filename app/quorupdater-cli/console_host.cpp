#include "console_host.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "engine/file_names.h"
#include "shell/codepage_1251.h"
#include "shell/console_control.h"
#include "shell/progress_text.h"
#include "shell/terminal_width.h"
#include "ui/progress_bars.h"
#include "ui/text_fit.h"

namespace quor::cli {
namespace {

constexpr int kBarMin = 10;
constexpr int kBarMax = 40;
constexpr auto kDrawEvery = std::chrono::milliseconds(100);
constexpr auto kPlainLineEvery = std::chrono::seconds(5);

std::string Megabytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// A text bar of `width` cells, as many filled as whole cells of the work are done.
std::string Bar(const TProgressCount& progress, int width) {
  int filled = 0;
  if (progress.Total > 0 && progress.Done > 0) {
    const double share = static_cast<double>(progress.Done) / static_cast<double>(progress.Total);
    filled = share >= 1 ? width : static_cast<int>(share * width);
  }
  std::string bar = "[";
  for (int i = 0; i < width; ++i) bar += i < filled ? "#" : "-";
  return bar + "]";
}

// Keeps the last `width` characters of a UTF-8 text (the start is what gets cut).
std::string FitRight(const std::string& text, size_t width) {
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    DecodeUtf8At(text, pos);
  }
  if (starts.size() <= width) return text;
  if (width == 0) return {};
  return "…" + text.substr(starts[starts.size() - width + 1]);
}

// " File  [####----]  details": the bar as wide as the details leave room for. Empty
// when even the narrowest bar leaves too little room, unless `shorten`.
std::string BarLine(const char* label, const TProgressCount& progress, const std::string& details,
                    int width, bool shorten = true) {
  const int fixed = CharacterCount(label) + 2 + (details.empty() ? 0 : 2);
  const int bar = std::clamp(width - 1 - fixed - CharacterCount(details), kBarMin, kBarMax);
  std::string line = label + Bar(progress, bar);
  if (!details.empty()) line += "  " + details;
  if (CharacterCount(line) < width) return line;
  return shorten ? FitText(line, width - 1, CharacterCount, TEllipsisAt::End) : std::string();
}

}  // namespace

std::string TransferSummary(const TTransferTotals& totals, const TProgressCount& bytes) {
  if (totals.Repaired == 0) return {};
  // The two counts of a run are not of one kind: the bytes downloaded include failed
  // attempts and the archives of files the run did not get to put in place, while the
  // whole archives are those of the files it did. One is never told as a part of the
  // other; only the run's own count of what it had to fetch is.
  std::string text;
  if (bytes.Total > 0) {
    const int64_t done = std::clamp<int64_t>(bytes.Done, 0, bytes.Total);
    text = "Downloaded " + Megabytes(done) + " MiB of " + Megabytes(bytes.Total) + " MiB";
  } else {
    text = "Downloaded " + Megabytes(totals.Downloaded) + " MiB";
  }
  text += "; " + std::to_string(totals.Repaired) + " files updated, " +
          std::to_string(totals.Patched) + " of them patched by deltas";
  if (totals.FullArchives > 0)
    text += "; their whole archives: " + Megabytes(totals.FullArchives) + " MiB";
  return text;
}

std::string FileBytes(const TProgressTexts& texts, int64_t done, int64_t total) {
  if (total <= 0) return {};
  return FormatBytesOfTotal(texts, {done, total});
}

std::array<std::string, 3> ConsoleLines(const TConsoleView& view, int width) {
  const auto total_details = [&](const std::string& bytes) {
    if (bytes.empty()) return view.Files;
    return view.Files.empty() ? bytes : view.Files + "  " + bytes;
  };
  std::string total;
  for (const std::string& form : view.Bytes) {
    total = BarLine(" Total ", view.Run, total_details(form), width, false);
    if (!total.empty()) break;
  }
  if (total.empty()) {
    total = BarLine(" Total ", view.Run,
                    total_details(view.Bytes.empty() ? std::string() : view.Bytes.back()), width);
  }
  return {FitRight(view.Status, static_cast<size_t>(std::max(0, width - 1))),
          BarLine(" File  ", view.File, view.FileDetails, width), total};
}

TConsoleHost::TConsoleHost(TMainThreadDispatcher& dispatcher, const THostSettings& settings,
                           TProgressClock clock)
    : dispatcher_(dispatcher),
      settings_(settings),
      answers_(settings.Retries, settings.RetryDelaySeconds, settings.CancelOnError),
      clock_(clock),
      bytes_line_(TLanguage::Ru, std::move(clock)) {
  if (settings_.DrawOver && !Quiet()) ticker_ = std::thread([this] { Tick(); });
}

TConsoleHost::~TConsoleHost() {
  {
    const std::lock_guard lock(ticker_mutex_);
    ticker_stop_ = true;
  }
  ticker_wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void TConsoleHost::Tick() {
  const std::weak_ptr<bool> alive = alive_;
  std::unique_lock lock(ticker_mutex_);
  while (!ticker_wake_.wait_for(lock, kRedrawEvery, [this] { return ticker_stop_; })) {
    if (!moving_) continue;
    dispatcher_.Post([this, alive] {
      if (alive.lock() && drawn_) Draw(false);
    });
  }
}

TSteadyTime TConsoleHost::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TConsoleHost::SetStatus(const std::string& text) {
  if (text == status_) return;
  const std::string previous = std::move(status_);
  status_ = text;
  if (Quiet()) return;
  if (!settings_.DrawOver) {
    if (!text.empty()) std::cout << text << std::endl;
    return;
  }
  // Verbose, each status stays on a line of its own above the bars.
  if (Verbose() && drawn_ && !previous.empty()) {
    std::cout << "\x1b[2F\x1b[2K" << FitRight(previous, static_cast<size_t>(TerminalWidth() - 1))
              << "\n\n\n";
  }
  Draw(true);
}

void TConsoleHost::SetFileProgress(const TProgressCount& file) {
  file_ = file;
  if (Quiet()) return;
  if (settings_.DrawOver) {
    Draw(false);
  } else if (Verbose()) {
    PrintPlainProgress();
  }
}

void TConsoleHost::SetRunProgress(const TRunProgress& run) {
  run_ = run;
  bytes_line_.Report(run);
  moving_ = bytes_line_.Moving();
  if (settings_.DrawOver && !Quiet()) Draw(false);
}

void TConsoleHost::PlanReady(const TRunPlan& plan) {
  if (Quiet() && plan.Fits) return;
  Finish();
  std::ostream& out = plan.Fits ? std::cout : QuestionStream();
  out << "Update: " << plan.Files << " files, " << FormatBytes(plan.FetchBytes)
      << " to download";
  if (plan.FreeBytes >= 0)
    out << ", " << FormatBytes(plan.NeededBytes) << " of disk needed at most, "
        << FormatBytes(plan.FreeBytes) << " free in " << plan.Folder;
  out << std::endl;
}

void TConsoleHost::NavigateNews(const std::string& url) {
  if (news_shown_) return;
  news_shown_ = true;
  if (Quiet()) return;
  Finish();
  std::cout << "News: " << url << std::endl;
}

// Verbose without a terminal: now and then a line with the piece of work under way.
void TConsoleHost::PrintPlainProgress() {
  if (!engine_) return;
  const TSteadyTime now = Now();
  if (now - last_plain_line_ < kPlainLineEvery || file_.Total <= 0 || file_.Done >= file_.Total)
    return;
  last_plain_line_ = now;
  const auto report = engine_->Reporter().LastReport();
  std::cout << "  " << report.Name << ": " << FileBytes(kProgressTextsRu, report.Done, report.Total);
  for (const std::string& form : bytes_line_.Forms()) {
    std::cout << "  " << form;
    break;
  }
  std::cout << std::endl;
}

void TConsoleHost::Draw(bool force) {
  const TSteadyTime now = Now();
  if (!force && drawn_ && now - last_draw_ < kDrawEvery) return;
  last_draw_ = now;
  TConsoleView view;
  view.Status = status_;
  view.File = file_;
  view.Run = RunBarShare(run_);
  view.Bytes = bytes_line_.Forms();
  if (engine_) {
    // The last report as it was made, not the step the bar was last moved to.
    const auto report = engine_->Reporter().LastReport();
    view.FileDetails = FileBytes(kProgressTextsRu, report.Done, report.Total);
    if (engine_->ItemsTotal() > 0)
      view.Files = std::to_string(engine_->ItemsDone()) + "/" +
                   std::to_string(engine_->ItemsTotal()) + " files";
  }
  const std::array<std::string, 3> lines = ConsoleLines(view, TerminalWidth());
  std::string out;
  if (drawn_) out += "\x1b[2F";  // back to the first of the three lines
  out += "\x1b[2K" + lines[0] + "\n";
  out += "\x1b[2K" + lines[1] + "\n";
  out += "\x1b[2K" + lines[2];
  std::cout << out << std::flush;
  drawn_ = true;
}

void TConsoleHost::Finish() {
  if (drawn_) {
    Draw(true);
    std::cout << std::endl;
  }
  drawn_ = false;
}

std::ostream& TConsoleHost::QuestionStream() const {
  return Quiet() ? std::cerr : std::cout;
}

TRetryAnswer TConsoleHost::CancelForStop() {
  if (engine_) engine_->SetCancelled(true);
  return TRetryAnswer::Cancel;
}

TRetryAnswer TConsoleHost::AnswerUnattended(const std::string& text) {
  std::ostream& out = QuestionStream();
  const TUnattendedAnswers::TAnswer answer = answers_.Next();
  out << text << " -> " << (answer.Retry ? "Retry" : "Cancel") << std::endl;
  if (!answer.Retry) return TRetryAnswer::Cancel;
  const std::string count =
      "(" + std::to_string(answer.Attempt) + " of " + std::to_string(answer.Retries) + ")";
  if (answer.DelaySeconds > 0) {
    out << "retrying in " << answer.DelaySeconds << " s " << count << std::endl;
  } else {
    out << "retrying " << count << std::endl;
  }
  if (WaitForStopRequest(answer.DelaySeconds * 1000)) return CancelForStop();
  return TRetryAnswer::Retry;
}

TRetryAnswer TConsoleHost::AskRetryCancel(const std::string& text, int timeout_ms) {
  Finish();
  if (StopRequested()) return CancelForStop();
  if (!settings_.Interactive) return AnswerUnattended(text);
  std::ostream& out = QuestionStream();
  out << text << "\n[R]etry or [C]ancel";
  if (timeout_ms > 0) out << " (Retry in " << timeout_ms / 1000 << " s)";
  out << "? " << std::flush;
  std::string line;
  switch (ReadConsoleLine(line, timeout_ms)) {
    case TConsoleRead::Line:
      break;
    case TConsoleRead::TimedOut:
      out << "\n";
      return TRetryAnswer::TimedOut;
    case TConsoleRead::Ended:
      return TRetryAnswer::Cancel;
    case TConsoleRead::Stopped:
      out << "\n";
      return CancelForStop();
  }
  const char first = line.empty() ? 'r' : line.front();
  return first == 'c' || first == 'C' ? TRetryAnswer::Cancel : TRetryAnswer::Retry;
}

}  // namespace quor::cli
