// The console updater's --json: the objects' fields as the README names them, and a host
// that writes nothing but those objects to standard output, its texts to standard error.

#include "json_lines.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>

#include "console_host.h"
#include "tasks/dispatcher.h"

namespace quor::cli {
namespace {

constexpr int64_t kMiB = 1 << 20;

// The whole text is compared, so key order, number formatting and escaping are pinned along with
// the names. Almost every field gets a number of its own, so two swapped fields change the text.
TEST(JsonLines, TheObjectsCarryTheirFieldsUnderTheirDocumentedNames) {
  TProgressFacts facts;
  facts.Stage = "update";
  // The path holds one backslash; the raw string below expects two, because JSON doubles it.
  facts.File = "/games/velmora/data\\big.pak.lzma";
  facts.FileBytes = {10, 20};
  facts.Run.Items = {3, 5};
  facts.Run.Files = {1, 2};
  facts.Run.Bytes = {kMiB, 3 * kMiB};
  // The rate is printed as a whole number, 1024. With 2 MiB left, 2097152 / 1024 gives exactly the
  // 2048 seconds expected; 1024.4 would give about 2047.2.
  facts.BytesPerSecond = 1024.4;
  EXPECT_EQ(ProgressJson(facts).Json(),
            R"({"type":"progress","stage":"update","file":"/games/velmora/data\\big.pak.lzma",)"
            R"("file_bytes_done":10,"file_bytes_total":20,"items_done":3,"items_total":5,)"
            R"("files_done":1,"files_total":2,"bytes_done":1048576,"bytes_total":3145728,)"
            R"("rate":1024,"seconds_left":2048})");
  // Without a rate no time can be worked out, so both turn null while their keys stay in the
  // object.
  facts.BytesPerSecond.reset();
  EXPECT_NE(ProgressJson(facts).Json().find(R"("rate":null,"seconds_left":null)"),
            std::string::npos);

  // FreeBytes is left unset: disk_free is then null, and the plan still counts as fitting.
  TRunPlan plan;
  plan.Files = 4;
  plan.FetchBytes = 900;
  plan.NeededBytes = 2000;
  plan.Folder = "/games/velmora/";
  EXPECT_EQ(PlanJson(plan).Json(),
            R"({"type":"plan","files":4,"bytes_to_download":900,"disk_needed":2000,)"
            R"("disk_free":null,"folder":"/games/velmora/","fits":true})");

  TRunOutcome outcome;
  outcome.End = "failed";
  outcome.Reason = "network";
  outcome.Message = "Ошибка загрузки обновлений... (сервер недоступен)";
  outcome.ExitCode = 1;
  outcome.Checked = {7, 9};
  // Patched 1 and Repaired 2 come out as files_patched and files_updated. bytes_downloaded is the
  // 500 given here, not the 450 in Bytes, of which only the total, 600, is written.
  outcome.Totals = {
      .Downloaded = 500, .FullArchives = 800, .Patched = 1, .Repaired = 2, .Removed = 3};
  outcome.Bytes = {450, 600};
  outcome.NotUpdated = {"data\\маленький.txt"};
  // The message line uses the delimiter x because its text ends in a bracket followed by a quote,
  // which would close a plain raw string early.
  EXPECT_EQ(ResultJson(outcome).Json(),
            R"({"type":"result","end":"failed","reason":"network",)"
            R"x("message":"Ошибка загрузки обновлений... (сервер недоступен)","exit_code":1,)x"
            R"("items_checked":7,"items_total":9,"files_updated":2,"files_patched":1,)"
            R"("files_removed":3,"files_not_updated":["data\\маленький.txt"],)"
            R"("bytes_downloaded":500,"bytes_to_download":600,"whole_archive_bytes":800,)"
            R"("game":null})");
  outcome.Game = "started";
  EXPECT_NE(ResultJson(outcome).Json().find(R"("game":"started")"), std::string::npos);
}

// Standard output holds JSON lines only: the status, the plan's line, a question and its
// answer go to standard error. Progress objects come at most every quarter second within
// a stage, and at once when the stage changes.
TEST(JsonLines, WithJsonTheHostWritesOnlyObjectsToStandardOutput) {
  std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  // The host reads the time through the lambda below, so the test moves the clock by hand and
  // needs no waiting.
  TSteadyTime now{};
  TOptions options;
  options.Language = TLanguage::En;
  TConsoleHost host(*dispatcher, {.CancelOnError = true, .Options = &options, .Json = true},
                    [&] { return now; });
  std::ostringstream out;
  std::ostringstream errors;
  // Both former buffers must go back before `out` and `errors` are destroyed, or the global
  // streams would point at dead buffers. The checks come after that, so that their own messages
  // reach the real output.
  std::streambuf* const former_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* const former_errors = std::cerr.rdbuf(errors.rdbuf());
  host.RunStarted();
  host.SetStatus("Downloading updates...");
  // Written, as the first of its stage. The next comes 0 ms later and is dropped; the third comes
  // after 300 ms, past the 250 ms limit, and is written.
  host.SetFileProgress({0, 100});
  host.SetFileProgress({50, 100});  // the same stage, at the same moment: not written
  now += std::chrono::milliseconds(300);
  host.SetFileProgress({100, 100});
  TRunPlan plan;
  plan.Files = 2;
  plan.FetchBytes = 3 * kMiB;
  plan.FreeBytes = 10 * kMiB;
  plan.Folder = "/games/velmora/";
  host.PlanReady(plan);
  TRunProgress run;
  run.Bytes = {0, 3 * kMiB};
  host.SetRunProgress(run);  // a new stage: written at once
  // CancelOnError makes the host answer Cancel itself; the text and the answer share one line on
  // standard error.
  const TRetryAnswer answer = host.AskRetryCancel("Error while downloading patch for a.pak", 0);
  host.Finish();
  std::cout.rdbuf(former_out);
  std::cerr.rdbuf(former_errors);

  EXPECT_EQ(answer, TRetryAnswer::Cancel);
  std::istringstream lines(out.str());
  std::vector<std::string> types;
  for (std::string line; std::getline(lines, line);) {
    // An empty line already fails here, so back() below is never called on one.
    ASSERT_EQ(line.rfind("{\"type\":\"", 0), 0u) << line;
    ASSERT_EQ(line.back(), '}') << line;
    // The opening up to the type's value is 9 characters long, so the type runs from index 9 to
    // the next quote.
    types.push_back(line.substr(9, line.find('"', 9) - 9));
  }
  EXPECT_EQ(types, (std::vector<std::string>{"progress", "progress", "plan", "progress"}));
  EXPECT_NE(out.str().find(R"("stage":"prepare","file":"","file_bytes_done":0)"),
            std::string::npos);
  EXPECT_NE(out.str().find(R"("stage":"update")"), std::string::npos);
  EXPECT_EQ(errors.str(),
            "Downloading updates...\n"
            "Update: 2 files, 3.0 MiB to download, 0 B of disk needed at most, 10.0 MiB free "
            "in /games/velmora/\n"
            "Error while downloading patch for a.pak -> Cancel\n");
}

}  // namespace
}  // namespace quor::cli
