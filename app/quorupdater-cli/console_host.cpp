#include "console_host.h"

#include <cstdio>
#include <iostream>

#include "engine/file_names.h"
#include "shell/codepage_1251.h"
#include "shell/console_control.h"
#include "shell/progress_text.h"
#include "shell/terminal_width.h"
#include "ui/progress_bars.h"

namespace quor::cli {
namespace {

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
  return "…" + text.substr(starts[starts.size() - width + 1]);
}

}  // namespace

std::string TransferSummary(const TTransferTotals& totals) {
  if (totals.Repaired == 0) return {};
  std::string text = "Downloaded " + Megabytes(totals.Downloaded) + " MiB";
  if (totals.FullArchives > 0)
    text += " of " + Megabytes(totals.FullArchives) + " MiB in whole archives";
  text += "; " + std::to_string(totals.Repaired) + " files updated, " +
          std::to_string(totals.Patched) + " of them patched by deltas";
  return text;
}

TConsoleHost::TConsoleHost(TMainThreadDispatcher& dispatcher, const THostSettings& settings)
    : dispatcher_(dispatcher),
      settings_(settings),
      answers_(settings.Retries, settings.RetryDelaySeconds, settings.CancelOnError) {}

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
  if (settings_.DrawOver && !Quiet()) Draw(false);
}

void TConsoleHost::NavigateNews(const std::string& url) {
  if (news_shown_) return;
  news_shown_ = true;
  if (Quiet()) return;
  Finish();
  std::cout << "News: " << url << std::endl;
}

std::string TConsoleHost::FileDetails() {
  if (!engine_) return {};
  const auto report = engine_->Reporter().LastReport();
  const auto now = std::chrono::steady_clock::now();
  if (report.Name != rate_name_) {
    rate_name_ = report.Name;
    rate_.Restart(report.Done, now);
  } else {
    rate_.Add(report.Done, now);
  }
  std::string details = Megabytes(report.Done) + "/" + Megabytes(report.Total) + " MiB";
  if (rate_.PerSecond() > 0) {
    details += "  " + FormatRate(rate_.PerSecond());
    if (const auto left = rate_.SecondsLeft(report.Total))
      details += "  " + FormatDuration(*left) + " left";
  }
  return details;
}

// Verbose without a terminal: now and then a line with the piece of work under way.
void TConsoleHost::PrintPlainProgress() {
  const auto now = std::chrono::steady_clock::now();
  const std::string details = FileDetails();
  if (now - last_plain_line_ < kPlainLineEvery || file_.Total <= 0 || file_.Done >= file_.Total)
    return;
  last_plain_line_ = now;
  std::cout << "  " << rate_name_ << ": " << details << std::endl;
}

void TConsoleHost::Draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < kDrawEvery) return;
  last_draw_ = now;
  const int width = TerminalWidth();
  const int bar_width = std::max(10, std::min(40, width - 40));
  std::string files;
  if (engine_ && engine_->ItemsTotal() > 0)
    files = std::to_string(engine_->ItemsDone()) + "/" + std::to_string(engine_->ItemsTotal()) +
            " files";
  std::string out;
  if (drawn_) out += "\x1b[2F";  // back to the first of the three lines
  out += "\x1b[2K" + FitRight(status_, static_cast<size_t>(width - 1)) + "\n";
  out += "\x1b[2K File  " + Bar(file_, bar_width) + "  " + FileDetails() + "\n";
  out += "\x1b[2K Total " + Bar(RunBarShare(run_), bar_width) + "  " + files;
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
