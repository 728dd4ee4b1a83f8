/*
 * Byte counts, rates and waits are turned into localized text by free functions that keep no
 * state, and TRunBytesLine feeds them from a run's reports. Report stores the latest counts and
 * adds a timed sample to the rate; Text and Forms ask for the rate at the moment of the call, so
 * the line can change between reports. RunBytesForms decides which parts appear, and the
 * single-string functions take its first, longest form.
 */
#include "ui/progress_line.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "shell/text_utils.h"

namespace quor {
namespace {

// One decimal under 100 and none from 100 on, with the language's decimal separator;
// halves rounded away from zero (printf's rounding of halves differs between C
// libraries).
std::string FormatNumber(const TProgressTexts& texts, double value) {
  // Choosing by the rounded tenths keeps the two styles from meeting badly: 99.96 gives 1000
  // tenths and prints as 100, not 100.0, while 12.34 gives 123 and prints as 12.3.
  const long long tenths = std::llround(value * 10);
  if (tenths >= 1000) return std::to_string(std::llround(value));
  return std::to_string(tenths / 10) + Text(texts, TProgressText::DecimalSeparator) +
         std::to_string(tenths % 10);
}

// For value >= 0 and step > 0: 46 in steps of 5 gives 50, and 45 stays 45.
int64_t RoundUpTo(int64_t value, int64_t step) {
  return (value + step - 1) / step * step;
}

}  // namespace

std::string FormatByteSize(const TProgressTexts& texts, int64_t bytes) {
  static constexpr std::array kUnits{TProgressText::Kibibytes, TProgressText::Mebibytes,
                                     TProgressText::Gibibytes, TProgressText::Tebibytes};
  // Whole bytes take no decimal, so they skip FormatNumber.
  if (bytes < 1024)
    return FormatText(Text(texts, TProgressText::Bytes), {std::max<int64_t>(0, bytes)});
  double value = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // Stops at the last unit, so larger sizes stay in tebibytes with a growing number. 1572864 bytes
  // pass through 1536 KiB to 1.5 MiB.
  while (value >= 1024 && unit + 1 < kUnits.size()) {
    value /= 1024;
    ++unit;
  }
  return FormatText(Text(texts, kUnits[unit]), {FormatNumber(texts, value)});
}

std::string FormatBytesOfTotal(const TProgressTexts& texts, const TProgressCount& bytes) {
  // The total is limited first, because std::clamp needs its upper bound not to be below 0.
  const int64_t total = std::max<int64_t>(0, bytes.Total);
  const int64_t done = std::clamp<int64_t>(bytes.Done, 0, total);
  return FormatText(Text(texts, TProgressText::DoneOfTotal),
                    {FormatByteSize(texts, done), FormatByteSize(texts, total)});
}

std::string FormatDuration(const TProgressTexts& texts, int64_t seconds) {
  seconds = std::max<int64_t>(0, seconds);
  if (seconds < 10) return FormatText(Text(texts, TProgressText::Seconds), {seconds});
  // 46 s shows as 50 s, but 56 s would round up to 60 and falls through to one minute.
  if (const int64_t fives = RoundUpTo(seconds, 5); fives < 60)
    return FormatText(Text(texts, TProgressText::Seconds), {fives});
  // From 3570 s on, rounding to minutes would give 60, so the hour forms take over: 3569 s is 59
  // minutes, 3570 s is one hour.
  if (seconds < 3600 - 30) {
    const int64_t minutes = std::max<int64_t>(1, (seconds + 30) / 60);
    return FormatText(Text(texts, TProgressText::Minutes), {minutes});
  }
  // 5000 s gives 5150 / 300 = 17 fives, so 85 minutes: 1 h 25 min.
  const int64_t minutes = (seconds + 150) / 300 * 5;  // to the nearest five
  if (minutes % 60 == 0) return FormatText(Text(texts, TProgressText::Hours), {minutes / 60});
  return FormatText(Text(texts, TProgressText::HoursMinutes), {minutes / 60, minutes % 60});
}

std::vector<std::string> RunBytesForms(const TProgressTexts& texts, const TProgressCount& bytes,
                                       std::optional<double> bytes_per_second) {
  if (bytes.Total <= 0) return {};
  const std::string done = FormatBytesOfTotal(texts, bytes);
  // An unknown rate is left out altogether, unlike a known rate of 0, which is still shown.
  if (bytes.Done >= bytes.Total || !bytes_per_second) return {done};
  const std::string separator = Text(texts, TProgressText::PartSeparator);
  const double rate = std::max(0.0, *bytes_per_second);
  const std::string speed =
      separator + FormatText(Text(texts, TProgressText::PerSecond),
                             {FormatByteSize(texts, static_cast<int64_t>(std::llround(rate)))});
  const std::optional<int64_t> left = SecondsLeft(bytes, rate);
  // Without an estimate of the time there is no middle form, just the bytes with and without the
  // rate.
  if (!left) return {done + speed, done};
  const std::string time =
      separator + FormatText(Text(texts, TProgressText::TimeLeft), {FormatDuration(texts, *left)});
  // Where room is short the rate goes first: how long it takes says more.
  return {done + speed + time, done + time, done};
}

std::string FormatRunBytes(const TProgressTexts& texts, const TProgressCount& bytes,
                           std::optional<double> bytes_per_second) {
  const std::vector<std::string> forms = RunBytesForms(texts, bytes, bytes_per_second);
  return forms.empty() ? std::string() : forms.front();
}

// The pointer stays valid because ProgressTexts returns one of the constant tables, which live as
// long as the program.
TRunBytesLine::TRunBytesLine(TLanguage language, TProgressClock clock)
    : texts_(&ProgressTexts(language)), clock_(std::move(clock)) {}

TSteadyTime TRunBytesLine::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void TRunBytesLine::Report(const TRunProgress& run) {
  // Set before the early return, so a completed run without bytes is noted too.
  complete_ = run.Complete;
  if (run.Bytes.Total <= 0) {
    bytes_ = {};
    // Old samples belong to counts that no longer hold and must not enter the rate once a total is
    // known.
    rate_.Reset();
    return;
  }
  bytes_ = run.Bytes;
  rate_.Add(Now(), run.Bytes.Done);
}

// Language and clock are kept for the next run.
void TRunBytesLine::Reset() {
  bytes_ = {};
  complete_ = false;
  rate_.Reset();
}

std::string TRunBytesLine::Text() const {
  const std::vector<std::string> forms = Forms();
  return forms.empty() ? std::string() : forms.front();
}

std::vector<std::string> TRunBytesLine::Forms() const {
  // A complete run passes no rate, so the line shrinks to the bytes even if Done is below Total.
  return RunBytesForms(*texts_, bytes_, complete_ ? std::nullopt : rate_.BytesPerSecond(Now()));
}

bool TRunBytesLine::Moving() const {
  return !complete_ && bytes_.Total > 0 && bytes_.Done < bytes_.Total;
}

}  // namespace quor
