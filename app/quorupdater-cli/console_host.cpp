#include "console_host.h"

#include <cstdio>
#include <iostream>

#include "console.h"
#include "engine/file_names.h"
#include "shell/codepage_1251.h"
#include "shell/terminal_width.h"
#include "ui/progress_bars.h"

namespace quor::cli {
namespace {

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

TConsoleHost::TConsoleHost(TMainThreadDispatcher& dispatcher, TAnswerPolicy policy)
    : dispatcher_(dispatcher), policy_(policy) {}

void TConsoleHost::SetStatus(const std::string& text) {
  if (text == status_) return;
  status_ = text;
  if (!policy_.Interactive) {
    if (!text.empty()) std::cout << text << std::endl;
    return;
  }
  Draw(true);
}

void TConsoleHost::SetFileProgress(const TProgressCount& file) {
  file_ = file;
  if (policy_.Interactive) Draw(false);
}

void TConsoleHost::SetRunProgress(const TRunProgress& run) {
  run_ = run;
  if (policy_.Interactive) Draw(false);
}

void TConsoleHost::NavigateNews(const std::string& url) {
  if (news_shown_) return;
  news_shown_ = true;
  Finish();
  std::cout << "News: " << url << std::endl;
}

std::string TConsoleHost::FileDetails() {
  if (!engine_) return {};
  const auto report = engine_->Reporter().LastReport();
  const auto now = std::chrono::steady_clock::now();
  if (report.Name != rate_name_ || report.Done < rate_done_) {
    rate_name_ = report.Name;
    rate_done_ = report.Done;
    rate_time_ = now;
    rate_ = 0;
  } else {
    const double seconds = std::chrono::duration<double>(now - rate_time_).count();
    if (seconds >= 0.5) {
      const double current = static_cast<double>(report.Done - rate_done_) / seconds;
      rate_ = rate_ == 0 ? current : 0.7 * rate_ + 0.3 * current;
      rate_done_ = report.Done;
      rate_time_ = now;
    }
  }
  std::string details = Megabytes(report.Done) + "/" + Megabytes(report.Total) + " MiB";
  if (rate_ > 0) details += "  " + Megabytes(static_cast<int64_t>(rate_)) + " MiB/s";
  return details;
}

void TConsoleHost::Draw(bool force) {
  const auto now = std::chrono::steady_clock::now();
  if (!force && drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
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

TRetryAnswer TConsoleHost::AskRetryCancel(const std::string& text, int timeout_ms) {
  Finish();
  if (!policy_.Interactive) {
    TRetryAnswer answer = TRetryAnswer::Cancel;
    if (!policy_.CancelOnError && policy_.Retries > 0) {
      --policy_.Retries;
      answer = TRetryAnswer::Retry;
    }
    std::cout << text << " -> " << (answer == TRetryAnswer::Retry ? "Retry" : "Cancel")
              << std::endl;
    return answer;
  }
  std::cout << text << "\n[R]etry or [C]ancel";
  if (timeout_ms > 0) std::cout << " (Retry in " << timeout_ms / 1000 << " s)";
  std::cout << "? " << std::flush;
  std::string line;
  if (!ReadLineWithTimeout(line, timeout_ms)) {
    if (std::cin.eof()) return TRetryAnswer::Cancel;
    std::cout << "\n";
    return TRetryAnswer::TimedOut;
  }
  const char first = line.empty() ? 'r' : line.front();
  return first == 'c' || first == 'C' ? TRetryAnswer::Cancel : TRetryAnswer::Retry;
}

}  // namespace quor::cli
