#pragma once
// The line that tells the player how a run's downloads go: bytes done of the bytes to
// fetch, the rate over the last seconds and the time left, in the player's language
// ("12,3 МиБ из 188 МиБ · 4,2 МиБ/с · осталось около 45 с"). The window shows it in its
// status area, the console on its total line.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/progress.h"
#include "ui/progress_texts.h"
#include "ui/transfer_rate.h"

namespace quor {

// A size with the largest binary unit that leaves at least 1 ("512 Б", "4,2 МиБ"): one
// decimal under 100, none from 100 on. Negative sizes count as 0.
std::string FormatByteSize(const TProgressTexts& texts, int64_t bytes);

// "12,3 МиБ из 188 МиБ": never more done than in all (done is limited to 0..total).
std::string FormatBytesOfTotal(const TProgressTexts& texts, const TProgressCount& bytes);

// A wait, as roughly as it can be known: seconds under 10, fives of seconds under a
// minute, minutes under an hour, then hours and fives of minutes ("1 ч 20 мин").
std::string FormatDuration(const TProgressTexts& texts, int64_t seconds);

// The whole line: bytes done of all, then, while some are left, the rate (when known)
// and the time left (when the rate is above 0). Empty when bytes.Total <= 0: the run
// does not know yet what it will fetch.
std::string FormatRunBytes(const TProgressTexts& texts, const TProgressCount& bytes,
                           std::optional<double> bytes_per_second);
// The same line in the forms it can take where room is short, longest first, each one
// shorter than the one before: the whole line, then without the rate, then the bytes
// alone. None when the whole line is empty.
std::vector<std::string> RunBytesForms(const TProgressTexts& texts, const TProgressCount& bytes,
                                       std::optional<double> bytes_per_second);

// A host's progress line over the reports of a run.
class TRunBytesLine {
 public:
  // Without a clock, the steady clock.
  explicit TRunBytesLine(TLanguage language = TLanguage::Ru, TProgressClock clock = {});

  // A report of the run: its bytes are noted, with the time, for the rate.
  void Report(const TRunProgress& run);
  // Forgets the run (a new one starts, or it has ended): the line is empty again.
  void Reset();
  // The line's words from now on (the options may name another language in a run).
  void SetLanguage(TLanguage language) { texts_ = &ProgressTexts(language); }

  // The line as of now, and its shorter forms (RunBytesForms).
  std::string Text() const;
  std::vector<std::string> Forms() const;
  // True while bytes are still to come: the line then changes with time alone (the rate
  // falls during a stall), so a host redraws it now and then even without reports.
  bool Moving() const;

 private:
  TSteadyTime Now() const;

  const TProgressTexts* texts_;
  TProgressClock clock_;
  TTransferRate rate_;
  TProgressCount bytes_;
  bool complete_ = false;
};

}  // namespace quor
