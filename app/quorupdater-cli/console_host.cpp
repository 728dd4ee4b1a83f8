/*
 * Shows an update on the console and asks its retry-or-cancel questions: a status, two progress
 * bars, the plan and the answers. The setters store the latest state, and Draw composes it into
 * three lines through ConsoleLines; a ticker thread only posts redraws to the dispatcher and does
 * not draw itself. While drawn_ is true the cursor rests at the end of the third line, so text
 * printed below the bars needs Finish first. With JSON on, standard output carries the objects and
 * the texts go to standard error.
 */
#include "console_host.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "engine/file_names.h"
#include "shell/codepage_1251.h"
#include "shell/console_control.h"
#include "shell/terminal_width.h"
#include "shell/text_utils.h"
#include "ui/progress_bars.h"
#include "ui/text_fit.h"

namespace quor::cli {
namespace {

constexpr int kBarMin = 10;
constexpr int kBarMax = 40;
constexpr auto kDrawEvery = std::chrono::milliseconds(100);
constexpr auto kPlainLineEvery = std::chrono::seconds(5);

// "6.4 MiB", "6,4 МиБ": one decimal, whatever the size.
std::string Mebibytes(int64_t bytes, TLanguage language) {
  const TProgressTexts& texts = ProgressTexts(language);
  char number[32];
  std::snprintf(number, sizeof number, "%.1f", static_cast<double>(bytes) / (1 << 20));
  std::string text = number;
  if (const size_t point = text.find('.'); point != std::string::npos)
    text.replace(point, 1, Text(texts, TProgressText::DecimalSeparator));
  return FormatText(Text(texts, TProgressText::Mebibytes), {text});
}

// " File  " and " Total ": the labels in front of the bars, as wide as the wider one so
// that the bars start in one column.
std::string BarLabel(TConsoleText id, TLanguage language) {
  const std::string word = ConsoleText(id, language);
  const int width = std::max(CharacterCount(ConsoleText(TConsoleText::FileBar, language)),
                             CharacterCount(ConsoleText(TConsoleText::TotalBar, language)));
  return " " + word + std::string(static_cast<size_t>(width - CharacterCount(word)), ' ') + " ";
}

// A text bar of `width` cells, as many filled as whole cells of the work are done.
std::string Bar(const TProgressCount& progress, int width) {
  int filled = 0;
  if (progress.Total > 0 && progress.Done > 0) {
    const double share = static_cast<double>(progress.Done) / static_cast<double>(progress.Total);
    // Rounds down, so a bar is not full before the work is: 199 of 200 over 10 cells gives 9.95
    // and fills 9.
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
  // Must come before the index below, which for a width of 0 would lie past the end of starts.
  if (width == 0) return {};
  // The ellipsis takes one of the places: for "abcdef" in 4 the text goes on from starts[3],
  // giving "…def".
  return "…" + text.substr(starts[starts.size() - width + 1]);
}

// " File  [####----]  details": the bar as wide as the details leave room for. Empty
// when even the narrowest bar leaves too little room, unless `shorten`.
std::string BarLine(const std::string& label, const TProgressCount& progress,
                    const std::string& details, int width, bool shorten = true) {
  const int fixed = CharacterCount(label) + 2 + (details.empty() ? 0 : 2);
  const int bar = std::clamp(width - 1 - fixed - CharacterCount(details), kBarMin, kBarMax);
  std::string line = label + Bar(progress, bar);
  if (!details.empty()) line += "  " + details;
  if (CharacterCount(line) < width) return line;
  return shorten ? FitText(line, width - 1, CharacterCount, TEllipsisAt::End) : std::string();
}

}  // namespace

std::string TransferSummary(const TTransferTotals& totals, const TProgressCount& bytes,
                            TLanguage language) {
  if (totals.Repaired == 0) return {};
  // The two counts of a run are not of one kind: the bytes downloaded include failed
  // attempts and the archives of files the run did not get to put in place, while the
  // whole archives are those of the files it did. One is never told as a part of the
  // other; only the run's own count of what it had to fetch is.
  const auto text = [language](TConsoleText id) { return ConsoleText(id, language); };
  std::string line;
  if (bytes.Total > 0) {
    const int64_t done = std::clamp<int64_t>(bytes.Done, 0, bytes.Total);
    line = FormatText(text(TConsoleText::DownloadedOf),
                      {Mebibytes(done, language), Mebibytes(bytes.Total, language)});
  } else {
    line = FormatText(text(TConsoleText::Downloaded), {Mebibytes(totals.Downloaded, language)});
  }
  line += FormatText(text(TConsoleText::FilesUpdated), {totals.Repaired, totals.Patched});
  if (totals.FullArchives > 0)
    line +=
        FormatText(text(TConsoleText::WholeArchives), {Mebibytes(totals.FullArchives, language)});
  return line;
}

bool AnswersCancel(std::string_view answer, std::string_view cancel_letters) {
  // Only the first character after the white space counts, and it has to match a letter exactly,
  // so both cases must be in cancel_letters to be accepted. An empty answer is not a cancel.
  answer = StripAsciiWhitespace(answer);
  if (answer.empty()) return false;
  size_t pos = 0;
  const char32_t first = DecodeUtf8At(answer, pos);
  for (size_t at = 0; at < cancel_letters.size();) {
    if (DecodeUtf8At(cancel_letters, at) == first) return true;
  }
  return false;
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
  const std::string total_label = BarLabel(TConsoleText::TotalBar, view.Language);
  std::string total;
  // The forms are tried in order and the first that fits beside the narrowest bar wins, so they
  // have to come longest first. If none fits, the last is used and the line is cut at its end.
  for (const std::string& form : view.Bytes) {
    total = BarLine(total_label, view.Run, total_details(form), width, false);
    if (!total.empty()) break;
  }
  if (total.empty()) {
    total = BarLine(total_label, view.Run,
                    total_details(view.Bytes.empty() ? std::string() : view.Bytes.back()), width);
  }
  return {
      FitRight(view.Status, static_cast<size_t>(std::max(0, width - 1))),
      BarLine(BarLabel(TConsoleText::FileBar, view.Language), view.File, view.FileDetails, width),
      total};
}

// Members are initialised in the order the class declares them, and two things here depend on it:
// settings_ has to precede bytes_line_ because Language() reads it, and clock_ has to be copied
// before the clock is moved away.
TConsoleHost::TConsoleHost(TMainThreadDispatcher& dispatcher, const THostSettings& settings,
                           TProgressClock clock)
    : dispatcher_(dispatcher),
      settings_(settings),
      answers_(settings.Retries, settings.RetryDelaySeconds, settings.CancelOnError),
      clock_(clock),
      bytes_line_(Language(), std::move(clock)) {
  if (settings_.DrawOver && !Quiet()) ticker_ = std::thread([this] { Tick(); });
}

TConsoleHost::~TConsoleHost() {
  {
    // The flag changes under the mutex so the ticker cannot miss it between testing it and going
    // to sleep. The join then keeps the thread from outliving the members it uses.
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
    // The redraw runs later, when the host may be gone or the bars finished: the weak pointer
    // covers the first and drawn_ the second, so a late tick does not draw over text printed
    // since.
    dispatcher_.Post([this, alive] {
      if (alive.lock() && drawn_) Draw(false);
    });
  }
}

TLanguage TConsoleHost::Language() const {
  return settings_.Options ? settings_.Options->Language : TLanguage::Ru;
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
    if (!text.empty()) Out() << text << std::endl;
    return;
  }
  // Verbose, each status stays on a line of its own above the bars.
  if (Verbose() && drawn_ && !previous.empty()) {
    // From the third line the cursor goes up two, and the old status replaces the status line.
    // Three line breaks then leave it one row lower than before, so Draw, going up two again, puts
    // its three lines just beneath the kept status.
    Out() << "\x1b[2F\x1b[2K" << FitRight(previous, static_cast<size_t>(TerminalWidth() - 1))
          << "\n\n\n";
  }
  Draw(true);
}

void TConsoleHost::SetFileProgress(const TProgressCount& file) {
  file_ = file;
  WriteJsonProgress();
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
  if (run.Bytes.Total > 0) json_rate_.Add(Now(), run.Bytes.Done);
  WriteJsonProgress();
  if (settings_.DrawOver && !Quiet()) Draw(false);
}

void TConsoleHost::PlanReady(const TRunPlan& plan) {
  plan_known_ = true;
  if (settings_.Json) std::cout << PlanJson(plan).Line() << std::flush;
  // Quiet holds back a plan that fits, but one that does not is still told, on standard error.
  if (Quiet() && plan.Fits) return;
  Finish();
  std::ostream& out = plan.Fits ? Out() : QuestionStream();
  const TProgressTexts& sizes = ProgressTexts(Language());
  out << FormatText(Text(TConsoleText::Plan), {plan.Files, FormatByteSize(sizes, plan.FetchBytes)});
  if (plan.FreeBytes >= 0)
    out << FormatText(Text(TConsoleText::PlanDisk),
                      {FormatByteSize(sizes, plan.NeededBytes),
                       FormatByteSize(sizes, plan.FreeBytes), plan.Folder});
  out << std::endl;
}

void TConsoleHost::NavigateNews(const std::string& url) {
  if (news_shown_) return;
  news_shown_ = true;
  if (Quiet()) return;
  Finish();
  Out() << FormatText(Text(TConsoleText::News), {url}) << std::endl;
}

// Verbose without a terminal: now and then a line with the piece of work under way.
void TConsoleHost::PrintPlainProgress() {
  if (!engine_) return;
  const TSteadyTime now = Now();
  if (now - last_plain_line_ < kPlainLineEvery || file_.Total <= 0 || file_.Done >= file_.Total)
    return;
  last_plain_line_ = now;
  const auto report = engine_->Reporter().LastReport();
  Out() << "  " << report.Name << ": "
        << FileBytes(ProgressTexts(Language()), report.Done, report.Total);
  bytes_line_.SetLanguage(Language());
  for (const std::string& form : bytes_line_.Forms()) {
    Out() << "  " << form;
    break;
  }
  Out() << std::endl;
}

void TConsoleHost::Draw(bool force) {
  const TSteadyTime now = Now();
  // A forced draw skips the spacing, as does the first one; others that come within 100 ms are
  // dropped, their state being shown by the next.
  if (!force && drawn_ && now - last_draw_ < kDrawEvery) return;
  last_draw_ = now;
  TConsoleView view;
  view.Status = status_;
  view.File = file_;
  view.Run = RunBarShare(run_);
  view.Language = Language();
  bytes_line_.SetLanguage(view.Language);
  view.Bytes = bytes_line_.Forms();
  if (engine_) {
    // The last report as it was made, not the step the bar was last moved to.
    const auto report = engine_->Reporter().LastReport();
    view.FileDetails = FileBytes(ProgressTexts(view.Language), report.Done, report.Total);
    if (engine_->ItemsTotal() > 0)
      view.Files =
          FormatText(Text(TConsoleText::FilesDone), {engine_->ItemsDone(), engine_->ItemsTotal()});
  }
  // Each line stays narrower than the terminal: one that wrapped would take two rows, and going up
  // two would no longer reach the first.
  const std::array<std::string, 3> lines = ConsoleLines(view, TerminalWidth());
  std::string out;
  if (drawn_) out += "\x1b[2F";  // back to the first of the three lines
  out += "\x1b[2K" + lines[0] + "\n";
  out += "\x1b[2K" + lines[1] + "\n";
  out += "\x1b[2K" + lines[2];
  Out() << out << std::flush;
  drawn_ = true;
}

void TConsoleHost::Finish() {
  if (drawn_) {
    // Forced, so that the figures left standing are the latest, not those of the last spaced draw.
    // With drawn_ false the next Draw starts three new lines instead of going up.
    Draw(true);
    Out() << std::endl;
  }
  drawn_ = false;
}

std::ostream& TConsoleHost::Out() const {
  return settings_.Json ? std::cerr : std::cout;
}

std::ostream& TConsoleHost::QuestionStream() const {
  return Quiet() ? std::cerr : Out();
}

void TConsoleHost::WriteJsonProgress() {
  if (!settings_.Json || Quiet()) return;
  TProgressFacts facts;
  const bool listed = engine_ && engine_->ItemsTotal() > 0;
  // The plan outranks the list: "prepare" until the engine has items, "check" until PlanReady,
  // then "update".
  facts.Stage = plan_known_ ? "update" : listed ? "check" : "prepare";
  const TSteadyTime now = Now();
  // A new stage is written at once; within a stage, reports closer together than
  // kJsonProgressEvery are dropped.
  if (facts.Stage == json_stage_ && now - last_json_ < kJsonProgressEvery) return;
  json_stage_ = facts.Stage;
  last_json_ = now;
  if (engine_) {
    const auto report = engine_->Reporter().LastReport();
    facts.File = report.Name;
    facts.FileBytes = {report.Done, report.Total};
  }
  facts.Run = run_;
  facts.BytesPerSecond = json_rate_.BytesPerSecond(now);
  std::cout << ProgressJson(facts).Line() << std::flush;
}

TRetryAnswer TConsoleHost::CancelForStop() {
  // Unlike a plain Cancel answer, this also marks the engine itself cancelled, so the stop does
  // not rest on the one answer alone.
  if (engine_) engine_->SetCancelled(true);
  return TRetryAnswer::Cancel;
}

TRetryAnswer TConsoleHost::AnswerUnattended(const std::string& text) {
  std::ostream& out = QuestionStream();
  const TUnattendedAnswers::TAnswer answer = answers_.Next();
  out << text << " -> "
      << Text(answer.Retry ? TConsoleText::AnswerRetry : TConsoleText::AnswerCancel) << std::endl;
  if (!answer.Retry) return TRetryAnswer::Cancel;
  if (answer.DelaySeconds > 0) {
    out << FormatText(Text(TConsoleText::RetryingIn),
                      {answer.DelaySeconds, answer.Attempt, answer.Retries})
        << std::endl;
  } else {
    out << FormatText(Text(TConsoleText::Retrying), {answer.Attempt, answer.Retries}) << std::endl;
  }
  // The delay is a wait that a stop request can cut short, and then the announced retry becomes a
  // cancel.
  if (WaitForStopRequest(answer.DelaySeconds * 1000)) return CancelForStop();
  return TRetryAnswer::Retry;
}

TRetryAnswer TConsoleHost::AskRetryCancel(const std::string& text, int timeout_ms) {
  // Comes first, or the next redraw would go up from the question's line and write over it.
  Finish();
  if (StopRequested()) return CancelForStop();
  if (!settings_.Interactive) return AnswerUnattended(text);
  std::ostream& out = QuestionStream();
  out << text << "\n" << Text(TConsoleText::Question);
  if (timeout_ms > 0) out << FormatText(Text(TConsoleText::QuestionRetryIn), {timeout_ms / 1000});
  out << "? " << std::flush;
  std::string line;
  switch (ReadConsoleLine(line, timeout_ms)) {
    case TConsoleRead::Line:
      break;
    case TConsoleRead::TimedOut:
      // No Enter has ended the line of the question, so it is ended here.
      out << "\n";
      return TRetryAnswer::TimedOut;
    // Nobody is left to answer, so the end of input cancels instead of retrying for ever.
    case TConsoleRead::Ended:
      return TRetryAnswer::Cancel;
    case TConsoleRead::Stopped:
      out << "\n";
      return CancelForStop();
  }
  // Retry is the default: an empty line gives it, and so does anything that does not begin with a
  // cancel letter.
  return AnswersCancel(line, Text(TConsoleText::CancelLetters)) ? TRetryAnswer::Cancel
                                                                : TRetryAnswer::Retry;
}

}  // namespace quor::cli
