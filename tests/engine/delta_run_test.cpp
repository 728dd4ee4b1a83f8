// Update runs that fetch deltas instead of whole archives, and fall back to the archive,
// silently, whenever a delta cannot give the listed file.

#include <algorithm>
#include <map>
#include <string>

#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "config/registry.h"
#include "engine/messages.h"
#include "engine/update_run_fixture.h"
#include "shell/text_utils.h"
#include "state/installation_state.h"
#include "support/test_data.h"

namespace quor {
namespace {

constexpr const char* kBig = "system\\game.dat";

// `bytes` with a few short runs changed through it, as a game patch changes a file.
std::string Edited(std::string bytes, int seed) {
  for (size_t at = static_cast<size_t>(seed) * 997 % 5000; at + 64 < bytes.size(); at += 40000) {
    for (size_t i = 0; i < 64; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] + seed + 1);
  }
  return bytes;
}

class DeltaRun : public UpdateRun, public ::testing::WithParamInterface<TDeltaForm> {
 protected:
  void SetUp() override {
    UpdateRun::SetUp();
    client.PublishDeltas(GetParam());
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
    ASSERT_EQ(Content(kBig), client.Bytes(kBig));
  }

  // Requests for the server path `path`.
  size_t Fetches(const std::string& path) const {
    size_t count = 0;
    for (const std::string& request : server.Requests())
      count += request.substr(0, request.find("\r\n")).find(" " + path + " ") != std::string::npos;
    return count;
  }
  std::string ArchivePath() const { return client.ArchivePath(kBig); }
  // The names of the partial downloads the stored state records.
  std::vector<std::string> StoredPartRecords() const {
    std::vector<std::string> names;
    EnumRegValueNames(RegRoot::CurrentUser, options.SettingsKey() + "\\Partial", names);
    return names;
  }
  // Leftovers of the fixture and any delta, whole or partial.
  std::vector<std::string> AnyLeftovers() const {
    std::vector<std::string> found = Leftovers();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
      if (FromFsPath(entry.path().filename()).find(".delta") != std::string::npos)
        found.push_back(FromFsPath(entry.path().filename()));
    }
    return found;
  }
};

// One publication behind, then two: each time the delta from the installed version is
// fetched, never the archive, and the run says the file was patched.
TEST_P(DeltaRun, InstallationsOneAndTwoPublicationsBehindArePatched) {
  const std::string v1 = client.Bytes(kBig);
  const std::string v2 = Edited(v1, 1);
  client.SetFile(kBig, v2);
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success)
      << ::testing::PrintToString(host.Statuses) << ::testing::PrintToString(host.Questions);
  EXPECT_EQ(Content(kBig), v2);
  EXPECT_EQ(Fetches(client.DeltaPath(kBig, v1)), 1u);
  EXPECT_EQ(Fetches(ArchivePath()), 1u);  // the install only
  EXPECT_TRUE(host.Showed(FormatText(EngineText(TText::Patching), {kBig})));
  const TTransferTotals one_behind = engine->TransferTotals();
  EXPECT_EQ(one_behind.Repaired, 1);
  EXPECT_EQ(one_behind.Patched, 1);
  EXPECT_GT(one_behind.Downloaded, 0);
  EXPECT_LT(one_behind.Downloaded * 4, one_behind.FullArchives);

  const std::string v3 = Edited(v2, 2);
  client.SetFile(kBig, v3);
  const std::string v4 = Edited(v3, 3);
  client.SetFile(kBig, v4);
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
  EXPECT_EQ(Content(kBig), v4);
  EXPECT_EQ(Fetches(client.DeltaPath(kBig, v2)), 1u);
  EXPECT_EQ(Fetches(ArchivePath()), 1u);
  EXPECT_EQ(engine->TransferTotals().Patched, 1);
  EXPECT_TRUE(AnyLeftovers().empty());
}

// A file changed on the player's disk is no delta's base: the whole archive comes.
TEST_P(DeltaRun, AFileChangedLocallyGetsTheWholeArchive) {
  const std::string v1 = client.Bytes(kBig);
  dir.WriteFile("system/game.dat", Edited(v1, 7));
  TDateTime old = 0;
  TryEncodeDateTime({2015, 5, 5, 5, 5, 6, 0}, old);
  SetFileModified(Local(kBig), old);
  client.SetFile(kBig, Edited(v1, 1));
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
  EXPECT_EQ(Content(kBig), client.Bytes(kBig));
  EXPECT_EQ(Fetches(client.DeltaPath(kBig, v1)), 0u);
  EXPECT_EQ(Fetches(ArchivePath()), 2u);
  EXPECT_EQ(engine->TransferTotals().Patched, 0);
}

// Whatever is wrong with the delta, the run fetches the archive and ends in success, and
// nothing of the delta stays behind. A delta turned off by the updater is never asked for.
TEST_P(DeltaRun, EveryDeltaFailureFallsBackToTheArchiveSilently) {
  using TFault = test::TPublishedClient::TDeltaFault;
  struct TCase {
    const char* what;
    TFault fault;
    bool deltas_allowed;
    size_t delta_fetches;
  };
  constexpr TCase kCases[] = {
      {"missing on the server", TFault::Missing, true, 1},
      {"corrupt on the server", TFault::Corrupt, true, 1},
      {"gives other content", TFault::WrongResult, true, 1},
      {"interrupted on the way", TFault::Interrupted, true, 1},
      {"deltas turned off", TFault::None, false, 0},
  };
  std::string installed = client.Bytes(kBig);
  size_t archive_fetches = Fetches(ArchivePath());
  int seed = 10;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string next = Edited(installed, ++seed);
    client.SetDeltaFault(kBig, installed, c.fault);
    client.SetFile(kBig, next);
    engine->DeltasAllowed = c.deltas_allowed;
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
    EXPECT_EQ(Content(kBig), next);
    EXPECT_EQ(Fetches(client.DeltaPath(kBig, installed)), c.delta_fetches);
    EXPECT_EQ(Fetches(ArchivePath()), ++archive_fetches);
    EXPECT_EQ(engine->TransferTotals().Patched, 0);
    EXPECT_FALSE(host.Showed(FormatText(EngineText(TText::PatchCheckError), {kBig})));
    EXPECT_TRUE(host.Questions.empty());
    EXPECT_TRUE(AnyLeftovers().empty());
    EXPECT_TRUE(StoredPartRecords().empty());
    installed = next;
  }
}

// What an interrupted run left partly downloaded is continued by the next run, or removed
// by it: a run that brings every listed file in line without it leaves neither the partial
// file nor its record, whether a full check or deltas turned off led it another way.
TEST_P(DeltaRun, APartialDownloadTheNextRunDoesNotContinueIsRemoved) {
  const std::string v1 = client.Bytes(kBig);
  const std::string delta_part =
      (GetParam() == TDeltaForm::Diff ? DiffDeltaFileName(kBig, test::Crc(v1))
                                      : DeltaFileName(kBig, test::Crc(v1))) +
      ".part";
  const std::string archive_part = "readme.txt.lzma.part";
  const std::string unlisted_part = "notes.txt.part";
  const struct {
    const char* what;
    bool file_current;  // the file needs nothing (a full check finds it so)
    bool deltas_allowed;
  } kCases[] = {
      {"its file is already current", true, true},
      {"deltas turned off", false, false},
  };
  int seed = 20;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string installed = Content(kBig);
    if (!c.file_current) client.SetFile(kBig, Edited(installed, ++seed));
    // As an interrupted run leaves them: the partial files and their records.
    const std::unique_ptr<TPartRecords> records =
        TInstallationState(options).PartRecords(options.HomeDir());
    for (const std::string& part : {delta_part, archive_part, unlisted_part}) {
      dir.WriteFile(NativePath(part), "partly there");
      records->Set(part, 0x12345678, TPartRecord{12, test::Crc("partly there")});
    }
    engine->ForceFullCheck = c.file_current;
    engine->DeltasAllowed = c.deltas_allowed;
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    EXPECT_EQ(Content(kBig), client.Bytes(kBig));
    EXPECT_FALSE(FileExists(Local(NativePath(delta_part))));
    EXPECT_FALSE(FileExists(Local(archive_part)));
    // Not a name the updater gives a listed file's download: never its to delete.
    EXPECT_EQ(Content(unlisted_part), "partly there");
    EXPECT_TRUE(StoredPartRecords().empty());
    std::filesystem::remove(dir.Path() / unlisted_part);
  }
}

// After a delta failed, a broken archive is handled as before: the run fails and says so.
TEST_P(DeltaRun, AFailedDeltaThenABrokenArchiveFailsTheRun) {
  const std::string v1 = client.Bytes(kBig);
  client.SetDeltaFault(kBig, v1, test::TPublishedClient::TDeltaFault::WrongResult);
  client.SetFile(kBig, Edited(v1, 1));
  client.CorruptArchive(kBig);
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(Content(kBig), v1);
  EXPECT_TRUE(host.Showed(FormatText(EngineText(TText::PatchCheckError), {kBig})));
}

// The zstd deltas applied at once hold their bases and results within one memory budget:
// the next waits while they would pass it, and one that could never fit is not fetched.
TEST_P(DeltaRun, DeltasAppliedAtOnceStayWithinTheirMemoryBudget) {
  if (GetParam() != TDeltaForm::Zstd) GTEST_SKIP() << "for the zstd form; see below";
  const auto pattern = [](size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 131 + static_cast<size_t>(seed) * 7) % 251);
    return bytes;
  };
  std::map<std::string, std::string> files;
  for (int i = 0; i < 4; ++i) files["data\\part" + std::to_string(i) + ".dat"] = pattern(300000, i);
  files["data\\large.dat"] = pattern(700000, 9);  // base and result: more than 1 MiB
  client.SetFiles(files);
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);

  std::map<std::string, std::string> edited;
  for (const auto& [name, bytes] : files) edited[name] = Edited(bytes, 5);
  client.SetFiles(edited);
  options.DeltaMemoryMiB = 1;
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
  for (const auto& [name, bytes] : edited) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Content(name), bytes);
  }
  EXPECT_EQ(engine->TransferTotals().Patched, 4);
  EXPECT_EQ(Fetches(client.DeltaPath("data\\large.dat", files["data\\large.dat"])), 0u);
  EXPECT_GT(engine->PeakDeltaMemory(), 0);
  EXPECT_LE(engine->PeakDeltaMemory(), int64_t{1} << 20);
}

// A delta of the difference form costs its decoder's bound, whatever the file's size: a
// budget of one bound applies them one at a time, all of them; a budget below it takes
// none, and the whole archives come.
TEST_P(DeltaRun, DifferenceDeltasCostTheirDecodersBoundWhateverTheSize) {
  if (GetParam() != TDeltaForm::Diff) GTEST_SKIP() << "for the difference form";
  std::map<std::string, std::string> files;
  for (int i = 0; i < 3; ++i)
    files["data\\part" + std::to_string(i) + ".dat"] =
        test::RandomBytes(200000, static_cast<unsigned>(40 + i));
  client.SetFiles(files);
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);

  const int32_t bound_mib = static_cast<int32_t>(DiffDecoderMemory(200000) >> 20);
  struct TCase {
    const char* what;
    int32_t budget_mib;
    int64_t patched;
  };
  const TCase kCases[] = {{"one bound", bound_mib, 3}, {"less than one", bound_mib - 1, 0}};
  int seed = 60;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> edited;
    for (const auto& [name, bytes] : files) edited[name] = Edited(bytes, ++seed);
    client.SetFiles(edited);
    options.DeltaMemoryMiB = c.budget_mib;
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
    for (const auto& [name, bytes] : edited) EXPECT_EQ(Content(name), bytes);
    EXPECT_EQ(engine->TransferTotals().Patched, c.patched);
    EXPECT_EQ(engine->PeakDeltaMemory(), c.patched > 0 ? DiffDecoderMemory(200000) : 0);
    files = edited;
  }
}

INSTANTIATE_TEST_SUITE_P(EachForm, DeltaRun, ::testing::Values(TDeltaForm::Zstd, TDeltaForm::Diff),
                         [](const ::testing::TestParamInfo<TDeltaForm>& form) {
                           return form.param == TDeltaForm::Zstd ? "Zstd" : "Diff";
                         });

}  // namespace
}  // namespace quor
