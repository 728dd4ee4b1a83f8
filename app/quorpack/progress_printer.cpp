/*
 * Shows the packer's reports as they come in, in one of two ways chosen at construction: a line
 * drawn over itself, or plain lines spaced apart in time. Unless quiet, a report feeds the rate
 * meter first, and only then is it decided whether to show anything. drawn_ ties the drawing
 * methods together: Draw pads over the old line by it, and Clear blanks that many columns before
 * other text is written.
 */
#include "progress_printer.h"

#include <string>
#include <string_view>

#include "shell/progress_text.h"
#include "shell/terminal_width.h"

namespace quor::pack {
namespace {

constexpr auto kDrawEvery = std::chrono::milliseconds(100);
constexpr auto kPlainLineEvery = std::chrono::seconds(5);

// Characters, not bytes: a Cyrillic letter takes two bytes but one column.
size_t CountColumns(std::string_view text) {
  size_t columns = 0;
  // A UTF-8 byte of the form 10xxxxxx continues a character, so only the other bytes count.
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

// The tail of `text` that fits in `columns`, marked with "..." when cut.
std::string FitTail(const std::string& text, size_t columns) {
  if (CountColumns(text) <= columns) return text;
  if (columns <= 3) return std::string(columns, '.');
  size_t start = text.size();
  size_t kept = 0;
  // Walks back by bytes but counts by characters, stopping on a first byte, so no letter is split:
  // with 6 columns "abcdefgh" becomes "...fgh".
  while (start > 0 && kept < columns - 3) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++kept;
  }
  return "..." + text.substr(start);
}

std::string Counts(const TPackProgress& progress) {
  return std::string(progress.Stage == TPackStage::Deltas ? "deltas [" : "[") +
         std::to_string(progress.FilesDone) + "/" + std::to_string(progress.FilesTotal) + "]";
}

// "1.20 GiB of 3.40 GiB, 45.2 MiB/s, 0:50 left": the rate and the time once there is a rate.
std::string Figures(const TPackProgress& progress, const TRateMeter& rate) {
  std::string text = FormatBytes(progress.BytesDone) + " of " + FormatBytes(progress.BytesTotal);
  if (rate.PerSecond() > 0) {
    text += ", " + FormatRate(rate.PerSecond());
    if (const auto left = rate.SecondsLeft(progress.BytesTotal))
      text += ", " + FormatDuration(*left) + " left";
  }
  return text;
}

}  // namespace

TProgressPrinter::TProgressPrinter(std::ostream& out, bool draw_over, TVerbosity verbosity,
                                   const char* verb)
    : out_(out),
      draw_over_(draw_over),
      verbosity_(verbosity),
      verb_(verb),
      width_(draw_over ? TerminalWidth() : 80),
      last_shown_(TClock::now()) {}

void TProgressPrinter::operator()(const TPackProgress& progress) {
  if (verbosity_ == TVerbosity::Quiet) return;
  const auto now = TClock::now();
  if (progress.Stage != stage_) {
    stage_ = progress.Stage;
    // The new stage is measured from its own first report, so the speed of the one before does not
    // mix into it.
    rate_.Restart(progress.BytesDone, now);
  } else {
    rate_.Add(progress.BytesDone, now);
  }
  const bool file_done = progress.Event == TPackProgress::TEvent::FileDone;
  if (verbosity_ == TVerbosity::Verbose && file_done && progress.Packed) {
    Clear();
    out_ << Counts(progress) << ' ' << (progress.Stage == TPackStage::Deltas ? "made for" : verb_)
         << ' ' << progress.Name << '\n';
  }
  const bool last = file_done && progress.FilesDone == progress.FilesTotal;
  if (draw_over_) {
    // The last file is drawn however soon it comes, and so is a line after Clear has taken the old
    // one away.
    if (!last && drawn_ > 0 && now - last_shown_ < kDrawEvery) return;
    last_shown_ = now;
    const std::string head = Counts(progress) + " " + Figures(progress, rate_) + "  ";
    const size_t room = static_cast<size_t>(width_ - 1);
    Draw(head + FitTail(progress.Name, room > head.size() ? room - head.size() : 0));
  } else if (now - last_shown_ >= kPlainLineEvery) {
    last_shown_ = now;
    out_ << Counts(progress) << ' ' << Figures(progress, rate_) << '\n' << std::flush;
  }
}

void TProgressPrinter::Draw(const std::string& text) {
  std::string line = FitTail(text, static_cast<size_t>(width_ - 1));
  const size_t columns = CountColumns(line);
  // Spaces cover what is left of a longer old line: 30 columns over 40 get 10 spaces, and drawn_
  // stays 40.
  if (columns < drawn_) line += std::string(drawn_ - columns, ' ');
  drawn_ = CountColumns(line);
  out_ << '\r' << line << std::flush;
}

void TProgressPrinter::Clear() {
  if (drawn_ == 0) return;
  out_ << '\r' << std::string(drawn_, ' ') << '\r';
  drawn_ = 0;
}

void TProgressPrinter::Finish() {
  Clear();
  out_ << std::flush;
}

}  // namespace quor::pack
