// The console updater's lines over counts made up here: what the bars, the progress line
// and the closing summary say, with a clock the test moves.

#include "console_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tasks/dispatcher.h"
#include "ui/text_fit.h"

namespace quor::cli {
namespace {

constexpr int64_t kMiB = 1 << 20;

TEST(ConsoleHost, TheSummaryNeverTellsMoreDownloadedThanThereWasToDownload) {
  struct TCase {
    const char* name;
    TTransferTotals totals;
    TProgressCount bytes;
    const char* line;
  };
  const TCase kCases[] = {
      {"nothing put in place", {5 * kMiB, 0, 0, 0}, {}, ""},
      // A cancelled run, or one after a cancel: bytes of archives it never put in place
      // and of failed attempts are downloaded bytes, but not part of the whole archives
      // of the files it did put in place. Once this said "Downloaded 6.4 MiB of 5.8 MiB".
      {"downloaded more than the updated files' archives",
       {6710886, 6081740, 0, 25},
       {},
       "Downloaded 6.4 MiB; 25 files updated, 0 of them patched by deltas; their whole archives: "
       "5.8 MiB"},
      {"deltas",
       {2 * kMiB, 30 * kMiB, 4, 5},
       {},
       "Downloaded 2.0 MiB; 5 files updated, 4 of them patched by deltas; their whole archives: "
       "30.0 MiB"},
      {"the run's bytes known",
       {28 * kMiB, 26 * kMiB, 0, 12},
       {25 * kMiB, 25 * kMiB},
       "Downloaded 25.0 MiB of 25.0 MiB; 12 files updated, 0 of them patched by deltas; their "
       "whole archives: 26.0 MiB"},
      {"the run's bytes counted past their total",
       {28 * kMiB, 26 * kMiB, 0, 12},
       {27 * kMiB, 25 * kMiB},
       "Downloaded 25.0 MiB of 25.0 MiB; 12 files updated, 0 of them patched by deltas; their "
       "whole archives: 26.0 MiB"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TransferSummary(c.totals, c.bytes, TLanguage::En), c.line);
  }
}

TEST(ConsoleHost, LinesFitTheTerminalAndTheTotalLineTellsTheRunsBytes) {
  TConsoleView view;
  view.Status = "Загружается data\\maps\\level1.map";
  view.File = {1, 4};
  view.FileDetails = FileBytes(kProgressTextsRu, 0, 2000);
  view.Run = {120, 16134};
  view.Files = "120/16134 files";
  view.Bytes = {"12,3 МиБ из 188 МиБ · 4,2 МиБ/с · осталось около 45 с",
                "12,3 МиБ из 188 МиБ · осталось около 45 с", "12,3 МиБ из 188 МиБ"};
  view.Language = TLanguage::En;
  struct TCase {
    int width;
    const char* total_tail;  // how the total line ends
  };
  const TCase kCases[] = {
      {200, "]  120/16134 files  12,3 МиБ из 188 МиБ · 4,2 МиБ/с · осталось около 45 с"},
      {120, "]  120/16134 files  12,3 МиБ из 188 МиБ · 4,2 МиБ/с · осталось около 45 с"},
      // The bar gives way first, then the rate, then the time left.
      {90, "]  120/16134 files  12,3 МиБ из 188 МиБ · осталось около 45 с"},
      {60, "]  120/16134 files  12,3 МиБ из 188 МиБ"},
      {40, "]  120/16134 files  …"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.width);
    const std::array<std::string, 3> lines = ConsoleLines(view, c.width);
    for (const std::string& line : lines) EXPECT_LT(CharacterCount(line), c.width) << line;
    const std::string tail = c.total_tail;
    ASSERT_GE(lines[2].size(), tail.size()) << lines[2];
    EXPECT_EQ(lines[2].substr(lines[2].size() - tail.size()), tail);
    EXPECT_EQ(lines[2].rfind(" Total [-", 0), 0u) << lines[2];
  }
  // A small file's bytes in a unit it has, not "0.0/0.0 MiB"; and no rate beside the
  // file bar (the rate is the run's, on the total line).
  const std::string file_line = ConsoleLines(view, 120)[1];
  EXPECT_EQ(file_line.substr(file_line.size() - std::string("]  0 Б из 2,0 КиБ").size()),
            "]  0 Б из 2,0 КиБ")
      << file_line;
  EXPECT_EQ(FileBytes(kProgressTextsRu, 5, 0), "");
}

TEST(ConsoleHost, TheTotalLineShowsTheRateOverTheClockAndNothingWhileBytesAreNotKnown) {
  // (The test thread is the dispatcher's main thread; the host's ticker posts to it.)
  std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  TSteadyTime now{};
  TConsoleHost host(*dispatcher, {.Interactive = true, .DrawOver = true}, [&] { return now; });
  std::ostringstream out;
  std::streambuf* const former = std::cout.rdbuf(out.rdbuf());
  const auto last_total_line = [&] {
    const std::string text = out.str();
    return text.substr(text.rfind("\x1b[2K") + 4);
  };
  TRunProgress run;
  run.Items = {1, 10};
  host.RunStarted();
  host.SetRunProgress(run);
  const std::string without_bytes = last_total_line();
  run.Bytes = {0, 100 * kMiB};
  now += std::chrono::seconds(1);
  host.SetRunProgress(run);
  run.Bytes = {10 * kMiB, 100 * kMiB};
  now += std::chrono::seconds(5);
  host.SetRunProgress(run);
  const std::string with_bytes = last_total_line();
  // Nothing arrives for 10 s: the host draws the lines anew by itself, the rate falls to
  // nothing and the time left goes.
  now += std::chrono::seconds(10);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (last_total_line().find("· 0 Б/с") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    dispatcher->ProcessPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string stalled = last_total_line();
  host.Finish();
  std::cout.rdbuf(former);
  EXPECT_NE(stalled.find("10,0 МиБ из 100 МиБ · 0 Б/с"), std::string::npos) << stalled;
  EXPECT_EQ(stalled.find("осталось"), std::string::npos) << stalled;
  EXPECT_EQ(without_bytes.find("МиБ"), std::string::npos) << without_bytes;
  EXPECT_NE(with_bytes.find("10,0 МиБ из 100 МиБ · 2,0 МиБ/с · осталось около 45 с"),
            std::string::npos)
      << with_bytes;
  EXPECT_EQ(host.RunBytes(), (TProgressCount{10 * kMiB, 100 * kMiB}));
}

// In Russian the console's own words are Russian too, sizes with a decimal comma and the
// units the progress line uses; in English the line is as it always was.
TEST(ConsoleHost, TheSummaryIsInTheOptionsLanguage) {
  const TTransferTotals totals{6710886, 6081740, 2, 25};
  EXPECT_EQ(TransferSummary(totals, {}, TLanguage::Ru),
            "Загружено 6,4 МиБ; обновлено файлов: 25, из них исправлениями: 2; их полные архивы: "
            "5,8 МиБ");
  EXPECT_EQ(TransferSummary(totals, {}, TLanguage::En),
            "Downloaded 6.4 MiB; 25 files updated, 2 of them patched by deltas; their whole "
            "archives: 5.8 MiB");
  EXPECT_EQ(TransferSummary(totals, {27 * kMiB, 25 * kMiB}, TLanguage::Ru),
            "Загружено 25,0 МиБ из 25,0 МиБ; обновлено файлов: 25, из них исправлениями: 2; их "
            "полные архивы: 5,8 МиБ");
}

TEST(ConsoleHost, TheBarsAreLabelledInTheOptionsLanguageAndStartInOneColumn) {
  TConsoleView view;
  view.File = {1, 4};
  view.Run = {1, 4};
  struct TCase {
    TLanguage language;
    const char* file;
    const char* total;
  };
  const TCase kCases[] = {
      {TLanguage::Ru, " Файл  [", " Всего ["},
      {TLanguage::En, " File  [", " Total ["},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.file);
    view.Language = c.language;
    const std::array<std::string, 3> lines = ConsoleLines(view, 80);
    EXPECT_EQ(lines[1].rfind(c.file, 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind(c.total, 0), 0u) << lines[2];
    EXPECT_EQ(CharacterCount(lines[1]), CharacterCount(lines[2]));
  }
}

TEST(ConsoleHost, AnAnswerCancelsWhenItBeginsWithALetterOfCancel) {
  const std::string ru = ConsoleText(TConsoleText::CancelLetters, TLanguage::Ru);
  const std::string en = ConsoleText(TConsoleText::CancelLetters, TLanguage::En);
  struct TCase {
    const char* answer;
    const std::string* letters;
    bool cancel;
  };
  const TCase kCases[] = {
      {"", &ru, false},        {"п", &ru, false},     {"r", &ru, false},    {"о", &ru, true},
      {"Отменить", &ru, true}, {"c", &ru, true},      {"C", &ru, true},     {"", &en, false},
      {"r", &en, false},       {"Retry", &en, false}, {"о", &en, false},    {"c", &en, true},
      {"Cancel", &en, true},   {"  c", &en, true},    {"\xD0", &ru, false},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << "'" << c.answer << "' in " << *c.letters);
    EXPECT_EQ(AnswersCancel(c.answer, *c.letters), c.cancel);
  }
}

// The host's words follow the options, also when they change during a run (a remote
// options document may name another language): the plan, the news, the answers to a
// question without a person at the terminal and the pause before a retry.
TEST(ConsoleHost, TheHostsWordsFollowTheOptionsLanguage) {
  std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  TOptions options;
  TConsoleHost host(*dispatcher, {.Retries = 1, .RetryDelaySeconds = 0, .Options = &options});
  std::ostringstream out;
  std::streambuf* const former = std::cout.rdbuf(out.rdbuf());
  TRunPlan plan;
  plan.Files = 12;
  plan.FetchBytes = 3 * kMiB + kMiB / 2;
  plan.NeededBytes = 5 * kMiB;
  plan.FreeBytes = 20 * kMiB;
  plan.Folder = "/games/velmora";
  host.PlanReady(plan);
  host.NavigateNews("http://news.example.test/");
  const TRetryAnswer first = host.AskRetryCancel("Ошибка загрузки обновлений...", 0);
  options.Language = TLanguage::En;
  host.PlanReady(plan);
  const TRetryAnswer second = host.AskRetryCancel("Error while downloading updates...", 0);
  std::cout.rdbuf(former);
  EXPECT_EQ(first, TRetryAnswer::Retry);
  EXPECT_EQ(second, TRetryAnswer::Cancel);
  EXPECT_EQ(out.str(),
            "Обновление: файлов — 12, загрузить 3,5 МиБ, на диске нужно не больше 5,0 МиБ, "
            "свободно 20,0 МиБ в /games/velmora\n"
            "Новости: http://news.example.test/\n"
            "Ошибка загрузки обновлений... -> Повторить\n"
            "повтор (1 из 1)\n"
            "Update: 12 files, 3.5 MiB to download, 5.0 MiB of disk needed at most, 20.0 MiB "
            "free in /games/velmora\n"
            "Error while downloading updates... -> Cancel\n");
}

}  // namespace
}  // namespace quor::cli
