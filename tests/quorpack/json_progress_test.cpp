// quorpack's --json: the progress objects a build's reports become, how often they come,
// and the result objects' fields under the names the README gives them.

#include "json_progress.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pack_json.h"

namespace quor::pack {
namespace {

// The test's own clock, moved by hand, so that intervals and rates come out exact without waiting.
// It is shared by the whole file, so a test that uses it should set it first.
TJsonProgress::TClock::time_point g_now{};
TJsonProgress::TClock::time_point Now() {
  return g_now;
}

// BytesTotal is fixed at 4000, and the expected `bytes_total` and `seconds_left` below depend on
// it.
TPackProgress Report(TPackStage stage, size_t done, size_t total, int64_t bytes, bool file_done,
                     const std::string& name) {
  TPackProgress progress;
  progress.Stage = stage;
  progress.FilesDone = done;
  progress.FilesTotal = total;
  progress.BytesDone = bytes;
  progress.BytesTotal = 4000;
  progress.Name = name;
  progress.Event = file_done ? TPackProgress::TEvent::FileDone : TPackProgress::TEvent::Bytes;
  return progress;
}

// Splits at line ends. A final newline adds no empty entry, so the count equals the number of
// objects written.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// A stage's first report and its last file are always written; between them at most one
// object a quarter second, with the rate once there is one.
TEST(PackJsonProgress, AStageStartsAndEndsWithAnObjectAndQuarterSecondsBetween) {
  std::ostringstream out;
  TJsonProgress progress(out, &Now);
  g_now = {};
  progress(Report(TPackStage::Files, 0, 2, 0, false, "a.bin"));
  g_now += std::chrono::milliseconds(100);
  progress(Report(TPackStage::Files, 0, 2, 1000, false, "a.bin"));  // too soon
  g_now += std::chrono::milliseconds(900);
  // One second has passed since the stage began and 2000 bytes are done, which gives a rate of
  // 2000 a second; the 2000 bytes left of 4000 then take 1 second.
  progress(Report(TPackStage::Files, 1, 2, 2000, true, "a.bin"));
  progress(Report(TPackStage::Files, 2, 2, 2000, true, "b.txt"));  // the last: at once
  progress(Report(TPackStage::Deltas, 0, 1, 0, false, "a.bin"));   // a new stage: at once
  // A step has only a name, so it is reported under the stage `publish` with its own count, and
  // the totals, bytes and rate are null.
  progress.Step("a.bin.lzma");
  progress.Step("patchlist.xml");  // the same stage, at the same moment

  const std::vector<std::string> lines = Lines(out.str());
  // Seven calls give five objects: the report after 100 ms and the second step are held back.
  ASSERT_EQ(lines.size(), 5u) << out.str();
  EXPECT_EQ(lines[0],
            R"({"type":"progress","stage":"files","file":"a.bin","files_done":0,"files_total":2,)"
            R"("bytes_done":0,"bytes_total":4000,"rate":null,"seconds_left":null})");
  EXPECT_EQ(lines[1],
            R"({"type":"progress","stage":"files","file":"a.bin","files_done":1,"files_total":2,)"
            R"("bytes_done":2000,"bytes_total":4000,"rate":2000,"seconds_left":1})");
  EXPECT_NE(lines[2].find(R"("file":"b.txt","files_done":2)"), std::string::npos);
  EXPECT_NE(lines[3].find(R"("stage":"deltas","file":"a.bin","files_done":0,"files_total":1)"),
            std::string::npos);
  EXPECT_EQ(lines[4], R"({"type":"progress","stage":"publish","file":"a.bin.lzma","files_done":1,)"
                      R"("files_total":null,"bytes_done":null,"bytes_total":null,"rate":null,)"
                      R"("seconds_left":null})");
}

TEST(PackJson, TheResultsCarryTheirFieldsUnderTheirDocumentedNames) {
  TPackOutcome outcome;
  outcome.Command = "sign";
  // The common fields are written first, and the fields of the command are then added to the same
  // object, so the order in the expected text is the order of the calls.
  TJsonObject signed_file = ResultJson(outcome);
  TSignatureTerms terms;
  terms.Kind = TSignedKind::Options;
  // This serial is above 9223372036854775807, the largest signed 64-bit value, but fits an
  // unsigned one. It must come out with all its digits and no minus sign.
  terms.Serial = 9'999'999'999'999'999'999u;
  terms.Expires = 1'800'000'000;
  AddSignatureFields(signed_file, terms);
  EXPECT_EQ(signed_file.Json(),
            R"({"type":"result","command":"sign","end":"success","reason":"none","message":"",)"
            R"("exit_code":0,"kind":"options","serial":9999999999999999999,)"
            R"("expires":1800000000})");

  TPackOutcome usage;
  usage.End = "failed";
  usage.Reason = "usage";
  usage.Message = "unknown option --jbos (did you mean --jobs?)";
  usage.ExitCode = 2;
  // No command was set in this outcome, so the field is null, not an empty string. The raw string
  // needs the delimiter x because the message ends in a parenthesis followed by a quote, which
  // would otherwise close it.
  EXPECT_EQ(ResultJson(usage).Json(),
            R"({"type":"result","command":null,"end":"failed","reason":"usage",)"
            R"x("message":"unknown option --jbos (did you mean --jobs?)","exit_code":2})x");

  TVerifyResult verified;
  verified.Checked = 3;
  verified.Missing = {"a"};
  // Each unreadable file carries a reason, but the object lists only its name.
  verified.Unreadable = {{"b", "denied"}};
  TJsonObject verify;
  AddVerifyFields(verify, verified);
  EXPECT_EQ(verify.Json(),
            R"({"files_checked":3,"deltas_checked":0,"missing":["a"],"differing":[],)"
            R"("unreadable":["b"],"bad_deltas":[]})");

  TPackBuildResult built;
  built.Files = 2;
  built.Compressed = {"x"};
  built.Kept = {"y"};
  built.DeltaTargets = {"x"};
  built.PublishedBytesWritten = 70;
  built.PublishedBytesRemoved = 30;
  TJsonObject build;
  AddBuildFields(build, built);
  // Counts such as `files_compressed` are taken from the lengths of the name lists. Kept files
  // appear as a count only, without their names. Fields left unset show their defaults, and a
  // build without a serial writes null.
  EXPECT_EQ(build.Json(),
            R"({"files":2,"files_compressed":1,"files_kept":1,"files_removed":0,)"
            R"("files_skipped":0,"files_with_new_deltas":1,"compressed":["x"],"removed":[],)"
            R"("new_deltas_for":["x"],"skipped":[],"bytes_total":0,"archive_bytes_total":0,)"
            R"("bytes_compressed":0,"deltas_written":0,"delta_bytes_written":0,)"
            R"("deltas_listed":0,"deltas_removed":0,"published_bytes_written":70,)"
            R"("published_bytes_removed":30,"patch_list_written":false,)"
            R"("signature_removed":false,"serial":null})");
}

}  // namespace
}  // namespace quor::pack
