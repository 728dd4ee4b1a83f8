/*
 * Checks the text that tells how far a download has come, in Russian and English. Sizes and
 * durations are formatted first by themselves; FormatRunBytes then joins them with the rate into
 * one line, and RunBytesForms gives that line in shorter and shorter forms. TRunBytesLine is the
 * part with state: it is fed progress reports, asks a clock for the time and works out the rate
 * between them, so its test depends on the order of reports and clock steps. The last test guards
 * the text tables behind both languages.
 */
#include "ui/progress_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kGiB = 1024 * kMiB;

// A value below 100 in its unit gets one decimal, from 100 on none, and plain bytes never have
// one. A negative size shows as 0. TiB is the last unit, so 2^62 bytes become 2^62 / 2^40 =
// 4194304 TiB instead of moving to a larger one.
TEST(ProgressLine, SizesTakeTheLargestUnitAndFewDigits) {
  struct TCase {
    int64_t bytes;
    const char* ru;
    const char* en;
  };
  const TCase kCases[] = {
      {-5, "0 Б", "0 B"},
      {0, "0 Б", "0 B"},
      {1023, "1023 Б", "1023 B"},
      {1024, "1,0 КиБ", "1.0 KiB"},
      {1536, "1,5 КиБ", "1.5 KiB"},
      {99 * kKiB + 1000, "100 КиБ", "100 KiB"},  // 99.98 rounds to 100: no decimal then
      {12 * kMiB + 3 * kMiB / 10, "12,3 МиБ", "12.3 MiB"},
      {188 * kMiB + 100, "188 МиБ", "188 MiB"},
      {4 * kGiB + kGiB / 4, "4,3 ГиБ", "4.3 GiB"},  // 4.25 to one decimal
      {3000 * kGiB, "2,9 ТиБ", "2.9 TiB"},
      {int64_t{1} << 62, "4194304 ТиБ", "4194304 TiB"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(FormatByteSize(kProgressTextsRu, c.bytes), c.ru);
    EXPECT_EQ(FormatByteSize(kProgressTextsEn, c.bytes), c.en);
  }
}

// Precision drops as the time grows. 41 s goes up to 45, and 56 s goes up to 60, which reads as 1
// min. Minutes round to the nearest: 89 s is 1, 90 s is 2, and 3570 s is 59.5 min, hence 1 h. Past
// an hour, minutes go in steps of five, and a zero minute part is left out, as in 7199 s.
TEST(ProgressLine, DurationsAreAsRoughAsTheyCanBeKnown) {
  struct TCase {
    int64_t seconds;
    const char* ru;
    const char* en;
  };
  const TCase kCases[] = {
      {0, "0 с", "0 s"},
      {7, "7 с", "7 s"},
      {41, "45 с", "45 s"},
      {45, "45 с", "45 s"},
      {56, "1 мин", "1 min"},
      {89, "1 мин", "1 min"},
      {90, "2 мин", "2 min"},
      {3569, "59 мин", "59 min"},
      {3570, "1 ч", "1 h"},
      {4800, "1 ч 20 мин", "1 h 20 min"},
      {4930, "1 ч 20 мин", "1 h 20 min"},
      {7199, "2 ч", "2 h"},
      {400000, "111 ч 5 мин", "111 h 5 min"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatDuration(kProgressTextsRu, c.seconds), c.ru);
    EXPECT_EQ(FormatDuration(kProgressTextsEn, c.seconds), c.en);
  }
}

TEST(ProgressLine, TellsBytesRateAndTimeLeftAndNeverMoreDoneThanInAll) {
  struct TCase {
    const char* name;
    TProgressCount bytes;
    std::optional<double> rate;
    const char* ru;
    const char* en;
  };
  const TCase kCases[] = {
      {"bytes not known yet", {5 * kMiB, 0}, 1.0 * kMiB, "", ""},
      {"the whole line",
       {12 * kMiB + 3 * kMiB / 10, 188 * kMiB},
       4.2 * kMiB,
       "12,3 МиБ из 188 МиБ · 4,2 МиБ/с · осталось около 45 с",
       "12.3 MiB of 188 MiB · 4.2 MiB/s · about 45 s left"},
      {"no rate yet",
       {1 * kMiB, 188 * kMiB},
       std::nullopt,
       "1,0 МиБ из 188 МиБ",
       "1.0 MiB of 188 MiB"},
      {"stalled: the rate, no time",
       {1 * kMiB, 2 * kMiB},
       0.0,
       "1,0 МиБ из 2,0 МиБ · 0 Б/с",
       "1.0 MiB of 2.0 MiB · 0 B/s"},
      {"all done: no rate",
       {2 * kMiB, 2 * kMiB},
       3.0 * kMiB,
       "2,0 МиБ из 2,0 МиБ",
       "2.0 MiB of 2.0 MiB"},
      {"more done than in all",
       {27 * kMiB, 25 * kMiB},
       3.0 * kMiB,
       "25,0 МиБ из 25,0 МиБ",
       "25.0 MiB of 25.0 MiB"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatRunBytes(kProgressTextsRu, c.bytes, c.rate), c.ru);
    EXPECT_EQ(FormatRunBytes(kProgressTextsEn, c.bytes, c.rate), c.en);
  }
}

// A host's line over a run's reports, with a clock the test moves.
TEST(ProgressLine, AHostsLineFollowsTheReportsAndTheClock) {
  // The line's clock captures this variable by reference, so adding to it moves time for the line
  // without a new report.
  TSteadyTime now{};
  TRunBytesLine line(TLanguage::Ru, [&] { return now; });
  // The item counts stay fixed and nonzero, so a change in the text can come only from the bytes,
  // the completion flag or the clock.
  const auto report = [&](int64_t done, int64_t total, bool complete = false) {
    TRunProgress run;
    run.Items = {3, 10};
    run.Bytes = {done, total};
    run.Complete = complete;
    line.Report(run);
  };
  EXPECT_EQ(line.Text(), "");
  report(0, 0);  // the engine does not know the bytes: nothing is said about them
  EXPECT_EQ(line.Text(), "");
  EXPECT_FALSE(line.Moving());

  report(0, 100 * kMiB);
  EXPECT_EQ(line.Text(), "0 Б из 100 МиБ");
  EXPECT_TRUE(line.Moving());
  now += std::chrono::seconds(2);
  report(4 * kMiB, 100 * kMiB);
  // 4 MiB in 2 s is 2 MiB/s, and the 96 MiB left take 48 s, shown as 50.
  EXPECT_EQ(line.Text(), "4,0 МиБ из 100 МиБ · 2,0 МиБ/с · осталось около 50 с");
  // Nothing arrives: with time alone the rate falls and the time left grows.
  now += std::chrono::seconds(3);
  // Now 4 MiB are spread over 5 s, which is 0.8 MiB/s or 819 KiB/s, and 96 / 0.8 = 120 s.
  EXPECT_EQ(line.Text(), "4,0 МиБ из 100 МиБ · 819 КиБ/с · осталось около 2 мин");
  // The total grows (a delta fell back to its archive): the time left follows.
  report(4 * kMiB, 104 * kMiB);
  EXPECT_EQ(line.Text(), "4,0 МиБ из 104 МиБ · 819 КиБ/с · осталось около 2 мин");
  now += std::chrono::seconds(10);
  // After ten more quiet seconds the rate is 0, not 4 MiB averaged over 15 s, and with no rate
  // there is no time left to tell.
  EXPECT_EQ(line.Text(), "4,0 МиБ из 104 МиБ · 0 Б/с");

  report(104 * kMiB, 104 * kMiB, true);
  EXPECT_EQ(line.Text(), "104 МиБ из 104 МиБ");
  EXPECT_FALSE(line.Moving());
  line.Reset();
  EXPECT_EQ(line.Text(), "");
}

TEST(ProgressLine, ShorterFormsDropTheRateFirstThenTheTimeLeft) {
  const TProgressCount bytes{12 * kMiB + 3 * kMiB / 10, 188 * kMiB};
  EXPECT_EQ(
      RunBytesForms(kProgressTextsEn, bytes, 4.2 * kMiB),
      (std::vector<std::string>{"12.3 MiB of 188 MiB · 4.2 MiB/s · about 45 s left",
                                "12.3 MiB of 188 MiB · about 45 s left", "12.3 MiB of 188 MiB"}));
  // A stalled transfer has no time left to show, so dropping the rate leads straight to the plain
  // byte counts, without a repeated form.
  EXPECT_EQ(RunBytesForms(kProgressTextsEn, bytes, 0.0),
            (std::vector<std::string>{"12.3 MiB of 188 MiB · 0 B/s", "12.3 MiB of 188 MiB"}));
  EXPECT_EQ(RunBytesForms(kProgressTextsEn, bytes, std::nullopt),
            (std::vector<std::string>{"12.3 MiB of 188 MiB"}));
  EXPECT_TRUE(RunBytesForms(kProgressTextsEn, {1, 0}, 1.0).empty());
}

TEST(ProgressLine, EveryLanguageHasEveryText) {
  for (const TProgressTexts* table : {&kProgressTextsRu, &kProgressTextsEn}) {
    EXPECT_TRUE(IsCompleteTextTable(*table));
  }
  TProgressTexts missing = kProgressTextsEn;
  missing[3].Text = "";
  EXPECT_FALSE(IsCompleteTextTable(missing));
  // This table still holds every text, so the check must also notice entries standing in the wrong
  // place.
  TProgressTexts swapped = kProgressTextsEn;
  std::swap(swapped[1], swapped[2]);
  EXPECT_FALSE(IsCompleteTextTable(swapped));
}

}  // namespace
}  // namespace quor
