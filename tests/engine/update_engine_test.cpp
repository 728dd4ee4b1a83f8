#include "engine/update_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/messages.h"
#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/text_utils.h"
#include "support/http_test_server.h"
#include "support/published_client.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/test_host.h"
#include "support/wait.h"
#include "update_run_fixture.h"

namespace quor {
namespace {

using test::CompressibleBytes;
using test::ProbePath;
using test::WaitFor;

namespace fs = std::filesystem;
using test::TScriptedResponse;

TEST_F(UpdateRun, InstallsAnEmptyFolderThenTakesTheFastPath) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CheckSucceeded));
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  EXPECT_EQ(Content("data\\маленький.txt"), "привет");
  EXPECT_EQ(Content("readme.txt"), "read me");
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_TRUE(engine->Updated());
  EXPECT_FALSE(engine->Busy());
  EXPECT_EQ(host.FileBar, kProgressBar.Bounds.Width);
  EXPECT_EQ(host.TotalBar, kProgressBarTotal.Bounds.Width);
  EXPECT_NE(options.LastUpdate(), 0);

  // Nothing changed on the server: the list comes from the registry, no file is read.
  const size_t requests = server.RequestCount();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(server.RequestCount(), requests + 1);  // the patch list only, not modified
  for (const char* name : {"system\\game.dat", "data\\маленький.txt", "readme.txt"})
    EXPECT_FALSE(ShowedCheckOf(name)) << name;
}

// A new publication is read against the stored records: the files whose entries are as
// recorded keep their recorded dates and are not read; a changed entry is read even when
// the size stays the same.
TEST_F(UpdateRun, ANewPublicationReadsOnlyTheFilesItChanged) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  client.SetFile("readme.txt", "READ ME");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("readme.txt"), "READ ME");
  EXPECT_TRUE(ShowedCheckOf("readme.txt"));
  for (const char* name : {"system\\game.dat", "data\\маленький.txt"})
    EXPECT_FALSE(ShowedCheckOf(name)) << name;

  // A record whose file has since changed on disk says nothing: it is read and repaired.
  dir.WriteFile("data/маленький.txt", "другое");  // as many bytes
  TDateTime old = 0;
  TryEncodeDateTime({2015, 5, 5, 5, 5, 6, 0}, old);
  SetFileModified(Local("data\\маленький.txt"), old);
  client.SetFile("readme.txt", "read me");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_TRUE(ShowedCheckOf("data\\маленький.txt"));
  EXPECT_FALSE(ShowedCheckOf("system\\game.dat"));
  EXPECT_EQ(Content("data\\маленький.txt"), "привет");
  EXPECT_EQ(Content("readme.txt"), "read me");
}

TEST_F(UpdateRun, FilesThatDifferOnlyInTheirExtensionAreAllPutInPlace) {
  // They share the names of their new file and backup ("game.quornew", "game.quorbak")
  // while several files unpack at once.
  for (const char* extension : {"ini", "cfg", "exe", "bin", "log"})
    client.SetFile(std::string("system\\game.") + extension,
                   CompressibleBytes(120000, static_cast<unsigned char>(extension[0])) + extension);
  // SetUp's system\game.dat is a sixth file with the same stem. Each text is seeded by the first
  // letter of its extension and ends in that extension, so a file that received a neighbour's
  // bytes fails the comparison.
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  for (const char* extension : {"ini", "cfg", "exe", "bin", "log"})
    EXPECT_EQ(Content(std::string("system\\game.") + extension),
              CompressibleBytes(120000, static_cast<unsigned char>(extension[0])) + extension)
        << extension;
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

TEST_F(UpdateRun, RepairsChangedAndMissingFiles) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  std::string damaged = Content("system\\game.dat");
  damaged[100] ^= 0x55;
  dir.WriteFile("system/game.dat", damaged);
  // Changing byte 100 leaves the size at 200000, so an ordinary check needs the date to notice the
  // damage. Setting it to 2015 makes it differ from the recorded date without depending on the
  // clock.
  TDateTime old = 0;
  TryEncodeDateTime({2015, 5, 5, 5, 5, 6, 0}, old);
  SetFileModified(Local("system\\game.dat"), old);
  RemoveFile(Local("readme.txt"));
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_TRUE(ShowedCheckOf("system\\game.dat"));
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  EXPECT_EQ(Content("readme.txt"), "read me");
  EXPECT_TRUE(Leftovers().empty());
}

// An empty file's CRC-32 is 0: a missing file must not pass for it.
TEST_F(UpdateRun, AMissingEmptyFileIsInstalledAndRestored) {
  client.SetFile("logs\\empty.log", "");
  for (const bool full_check : {false, true}) {
    SCOPED_TRACE(full_check ? "full check" : "quick check");
    // On the first pass there is nothing to remove yet, so that run installs the file. On the
    // second the file from the first pass goes, and the run has to restore it.
    RemoveFile(Local("logs\\empty.log"));
    engine->ForceFullCheck = full_check;
    Run(true);
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    EXPECT_EQ(GetFileSize64(Local("logs\\empty.log")), 0);
  }
}

TEST_F(UpdateRun, FullCheckReadsEveryFileAndFindsDamageThatKeptSizeAndDate) {
  // Files are read ahead of the loop on the spare cores; the outcome must be the same.
  for (int i = 0; i < 8; ++i)
    client.SetFile("extra\\file" + std::to_string(i) + ".dat",
                   CompressibleBytes(90000, 20u + static_cast<unsigned>(i)));
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  for (const char* name : {"system\\game.dat", "extra\\file3.dat"}) {
    std::string damaged = Content(name);
    damaged[10] ^= 0x20;
    const TDateTime date = GetFileModified(Local(name));
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    dir.WriteFile(relative, damaged);
    ASSERT_TRUE(SetFileModified(Local(name), date));
  }
  Run();  // the ordinary check trusts size and date
  EXPECT_NE(Content("extra\\file3.dat"), CompressibleBytes(90000, 23));

  engine->ForceFullCheck = true;
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  for (const char* name : {"system\\game.dat", "readme.txt", "extra\\file7.dat"})
    EXPECT_TRUE(ShowedCheckOf(name)) << name;
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  EXPECT_EQ(Content("extra\\file3.dat"), CompressibleBytes(90000, 23));
  EXPECT_TRUE(Leftovers().empty());
  EXPECT_EQ(host.FileBar, kProgressBar.Bounds.Width);
}

TEST_F(UpdateRun, ABackupLeftByAnInterruptedSwapDoesNotBlockTheRepair) {
  Run(true);
  // This is the name the swap gives the backup of game.dat, so the repair meets a file already
  // standing where its own backup has to go.
  dir.WriteFile("system/game.quorbak", "left over");
  // Seven bytes instead of 200000: the size alone sends this file to repair in an ordinary check.
  dir.WriteFile("system/game.dat", "damaged");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(UpdateRun, CancelSavesNothing) {
  host.OnStatus = [&](const std::string& text) {
    if (text.rfind("Загружается", 0) == 0) engine->SetCancelled(true);
  };
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Cancelled);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CancelledByUser));
  EXPECT_FALSE(engine->Updated());
  EXPECT_FALSE(engine->Cancelled());
  EXPECT_FALSE(engine->CancelEvent().IsSet());
  EXPECT_EQ(options.LastUpdate(), 0);
  std::vector<std::string> names;
  EXPECT_FALSE(
      EnumRegValueNames(RegRoot::CurrentUser, options.SettingsKey() + "\\PatchList", names));
  std::string stored;
  EXPECT_FALSE(ReadRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\LastUpdate", stored));
  EXPECT_EQ(host.TotalBar, 0);
}

TEST_F(UpdateRun, DownloadErrorsAskAndRetryOrCancel) {
  TScriptedResponse missing;
  missing.Status = 404;
  server.Route(client.ArchivePath("readme.txt"), missing);
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CheckCancelledByError));
  ASSERT_EQ(host.Questions.size(), 1u);
  // The text of what failed as it always was; why follows it.
  EXPECT_EQ(host.Questions[0],
            "Error while downloading patch for readme.txt (на сервере нет файла (404))");
  EXPECT_EQ(host.QuestionTimeouts[0], TUpdateEngine::kDownloadRetryTimeoutMs);

  // A time-out answers Retry; the server is fixed meanwhile.
  host.Questions.clear();
  host.Answers = {TRetryAnswer::TimedOut};
  host.OnQuestion = [&](const std::string&) { client.SetFile("readme.txt", "read me"); };
  server.Route(client.ArchivePath("readme.txt"), missing);
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(host.Questions.size(), 1u);
  EXPECT_EQ(Content("readme.txt"), "read me");
}

// A console's Ctrl+C at the question cancels the run and answers Cancel: the run ends as
// cancelled, not as failed, and saves nothing.
TEST_F(UpdateRun, ACancelWhileAQuestionIsOpenEndsTheRunAsCancelled) {
  TScriptedResponse missing;
  missing.Status = 404;
  server.Route(client.ArchivePath("readme.txt"), missing);
  host.OnQuestion = [&](const std::string&) { engine->SetCancelled(true); };
  Run(true);
  ASSERT_EQ(host.Questions.size(), 1u);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Cancelled);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CancelledByUser));
  EXPECT_FALSE(engine->Cancelled());
  EXPECT_EQ(options.LastUpdate(), 0);
  std::vector<std::string> names;
  EXPECT_FALSE(
      EnumRegValueNames(RegRoot::CurrentUser, options.SettingsKey() + "\\PatchList", names));
  EXPECT_FALSE(FileExists(Local("readme.txt")));
}

TEST_F(UpdateRun, ArchiveWithTheWrongChecksumEndsTheRun) {
  client.CorruptArchive("readme.txt");
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.LastStatus(), "Error while checking patch for readme.txt");
  // The file was not installed before this run, so its absence shows that nothing from the
  // rejected archive reached its place.
  EXPECT_FALSE(FileExists(Local("readme.txt")));
  // Only the partial archives of downloads still under way beside the loop may stay,
  // recorded for the next run.
  for (const std::string& left : Leftovers()) EXPECT_TRUE(left.ends_with(".lzma.part")) << left;
}

TEST_F(UpdateRun, ArchiveThatCannotBeUnpackedKeepsTheOldFileAndEndsTheRun) {
  // Unpacking runs behind the loop while later files download; its failure still ends
  // the run as failed, with the old file back, whichever file it hits in the list order.
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  for (int i = 0; i < 6; ++i)
    client.SetFile("extra\\file" + std::to_string(i) + ".dat",
                   CompressibleBytes(70000, 10u + static_cast<unsigned>(i)));
  for (const char* name : {"system\\game.dat", "readme.txt"}) {
    SCOPED_TRACE(name);
    const std::string before = Content(name);
    client.SetUndecodableFile(name, "a new version that never arrives");
    Run();
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
    EXPECT_EQ(host.LastStatus(), std::string("Error while checking patch for ") + name);
    EXPECT_EQ(Content(name), before);
    // Archives already fetched, and those still downloading beside the loop, stay for the
    // next run, like those of a cancelled one; no half-swapped file does.
    for (const std::string& left : Leftovers()) {
      EXPECT_TRUE(left.ends_with(".lzma") || left.ends_with(".lzma.part")) << left;
    }
    EXPECT_FALSE(engine->Busy());
    client.SetFile(name, before);
  }
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  EXPECT_EQ(Content("extra\\file5.dat"), CompressibleBytes(70000, 15));
}

TEST_F(UpdateRun, UnsafePatchListIsRefusedAndNothingIsWritten) {
  const std::string escape_name = "..\\escaped.txt";
  client.SetRawList(
      "<list><archive filename=\"readme.txt\" original=\"0\" size=\"0\" "
      "checksum=\"0\"/><archive filename=\"" +
      escape_name + "\" original=\"1\" size=\"1\" checksum=\"1\"/></list>");
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::UpdatesReadFailed));
  EXPECT_FALSE(fs::exists(dir.Path().parent_path() / "escaped.txt"));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

TEST_F(UpdateRun, UnavailablePatchListFails) {
  TScriptedResponse missing;
  missing.Status = 404;
  server.Route("/patch/patchlist.xml", missing);
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.LastStatus(),
            std::string(EngineText(TText::UpdatesDownloadFailed)) + " (на сервере нет файла (404))");
}

// No <patchlist> at all: a launcher that updates nothing, and succeeds. One that is set but
// is no address the updater can fetch is a mistake, never taken for that.
TEST_F(UpdateRun, APatchListAddressThatIsNoneFailsTheRun) {
  for (const char* address : {"htp://example.com/patchlist.xml", "ftp://example.com/patchlist.xml",
                              "patchlist.xml", " http://example.com/patchlist.xml"}) {
    SCOPED_TRACE(address);
    options.PatchListUrl = address;
    Run(true);
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
    EXPECT_EQ(host.LastStatus(), FormatText(EngineText(TText::PatchListUrlUnusable), {address}));
    EXPECT_FALSE(engine->Updated());
  }
  EXPECT_EQ(server.RequestCount(), 0u);
  options.PatchListUrl.clear();
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CheckSucceeded));
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

// The program's own options document exists but is not one: the run does nothing with the
// part of it that was read, ends as failed and says why.
TEST_F(UpdateRun, AnOptionsFileThatCannotBeReadFailsTheRun) {
  const struct {
    const char* name;
    const char* text;
    const char* reason;  // a part of the status
  } kCases[] = {
      {"not XML", "<options><uid>x</uid>", "Error while reading options: \""},
      {"a days that is no number", "<options><full_check days='x'/></options>",
       "'x' is not a valid integer value"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.WriteFile("updater.xml", c.text);
    LoadLocalOptions(options, file, "<options><title>built in</title></options>");
    EXPECT_NE(options.Title, "built in");
    ASSERT_FALSE(options.LocalOptionsFault.empty());
    Run(true);
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
    EXPECT_NE(host.LastStatus().find(c.reason), std::string::npos) << host.LastStatus();
    EXPECT_NE(host.LastStatus().find("updater.xml"), std::string::npos) << host.LastStatus();
  }
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_FALSE(FileExists(Local("readme.txt")));
  // A file that reads, or none (the built-in document), leaves no fault.
  fs::remove(dir.Path() / "updater.xml");
  LoadLocalOptions(options, Local("updater.xml"), "<options><title>built in</title></options>");
  EXPECT_EQ(options.LocalOptionsFault, "");
  EXPECT_EQ(options.Title, "built in");
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
}

TEST_F(UpdateRun, UnreadableRegistryCopyIsReplacedByAFreshList) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
  // Overwrites one stored entry with text that has no number after the file name. The list on the
  // server is unchanged, so the engine is first sent back to this copy and has to find out for
  // itself that it cannot be used.
  ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\PatchList\\1",
                             "archive|readme.txt|XYZ|0|0|0"));
  const size_t requests = server.RequestCount();
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(server.RequestCount(), requests + 2);  // not modified, then fetched again
}

TEST_F(UpdateRun, FollowsRemoteOptionsAndStopsAtACycle) {
  // Each document points to the next address and carries its own path as title, so options.Title
  // tells which one was applied last.
  auto serve = [&](const std::string& path, const std::string& next) {
    TScriptedResponse document;
    document.Body =
        "<options><options>" + server.Url(next) + "</options><title>" + path + "</title></options>";
    server.Route(path, document);
  };
  serve("/a.xml", "/b.xml");
  // The second document names itself. That ends the chain without an error, and the run goes on
  // with the options read so far.
  serve("/b.xml", "/b.xml");
  options.OptionsUrl = server.Url("/a.xml");
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(options.Title, "/b.xml");
  // Counts the requests for .xml documents other than the patch list. Two means a.xml and b.xml
  // were fetched once each, and the self-reference caused no third request.
  size_t options_requests = 0;
  for (const std::string& request : server.Requests())
    options_requests += request.find(".xml HTTP") != std::string::npos &&
                        request.find("patchlist") == std::string::npos;
  EXPECT_EQ(options_requests, 2u);

  // Unlike a document that names itself, a loop through a second document must fail the run.
  serve("/b.xml", "/a.xml");  // a -> b -> a
  options.OptionsUrl = server.Url("/a.xml");
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.LastStatus(), "Error while loading options");
  EXPECT_FALSE(engine->Busy());
}

TEST_F(UpdateRun, SelfUpdateWritesTheNewExecutableWithTheServersDateAndStartsIt) {
  TScriptedResponse updater;
  updater.Body = NewUpdaterBytes();
  updater.LastModified = "Sun, 07 Mar 2010 18:05:09 GMT";
  server.Route("/updater.exe", updater);
  options.UpdaterUrl = server.Url("/updater.exe");

  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::HandedOver);
  EXPECT_FALSE(engine->Updated());
  EXPECT_EQ(host.CloseRequests, 1);
  const std::string new_path = FromFsPath(dir.Path() / "updater.new.exe");
  EXPECT_EQ(engine->HandedOverTo(), new_path);
  // The started program writes its arguments in its own time, and its file can exist before it
  // holds any text, so the test waits first for the file and then for a line in it.
  ASSERT_TRUE(WaitFor([&] { return FileExists(new_path + ".args"); }));
  ASSERT_TRUE(WaitFor(
      [&] { return test::ReadFileBytes(new_path + ".args").find('\n') != std::string::npos; }));
  EXPECT_EQ(test::ReadFileBytes(new_path + ".args"), "/update\n" + executable + "\n");
  TDateTime server_date = 0;
  TryEncodeDateTime({2010, 3, 7, 18, 5, 9, 0}, server_date);
  // The header is in UTC and the file date is local, counted in days: an offset of 180 minutes
  // adds 180 / 1440 = 0.125, turning 18:05:09 into 21:05:09. The tolerance of 1e-6 day is about
  // 0.09 seconds.
  EXPECT_NEAR(GetFileModified(new_path), server_date + CurrentUtcOffsetMinutes() / 1440.0, 1e-6);

  // The same date again: not modified, and no new file is left, not even an old one. (The
  // new program must have ended: a running program's file cannot be deleted on Windows.)
  ASSERT_TRUE(WaitFor([&] { return FindProcessByPath(new_path) == 0; }));
  RemoveFile(new_path + ".args");
  // A second engine stands for the program after the handover. It starts from the ExeDate the
  // first one ended with, where the fixture passed 0, so the server's file no longer counts as
  // newer.
  TUpdateEngine again(options, host, *dispatcher, executable, engine->ExeDate);
  again.RunUpdate(true);
  EXPECT_EQ(again.LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_FALSE(FileExists(new_path));
  // A Check-button run never looks for a new updater.
  const size_t requests = server.RequestCount();
  again.RunUpdate(false);
  // Only the requests added by this last run are looked at; the earlier ones do include the
  // updater.
  for (size_t i = requests; i < server.Requests().size(); ++i)
    EXPECT_EQ(server.Requests()[i].find("updater.exe"), std::string::npos);
}

TEST_F(UpdateRun, RunningGameBlocksTheSwapUntilItEnds) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
  const std::string probe = ProbePath();
  const std::string game = std::string("bin\\game") + QUOR_EXE_SUFFIX;
  dir.WriteFile("bin/game" QUOR_EXE_SUFFIX, test::ReadFileBytes(probe));
  MakeExecutable(Local(game));
  options.RunProgram = game;
  const std::string stop = dir.File("stop-game");
  ASSERT_TRUE(test::StartWrittenProgram(Local(game), "wait \"" + stop + "\""));
  ASSERT_TRUE(WaitFor([&] { return FindProcessByPath(Local(game)) != 0; }));

  dir.WriteFile("readme.txt", "damaged!");
  host.Answers = {TRetryAnswer::Retry, TRetryAnswer::Retry};
  int asked = 0;
  host.OnQuestion = [&](const std::string&) {
    if (++asked == 2) {
      dir.WriteFile("stop-game", "");
      WaitFor([&] { return FindProcessByPath(Local(game)) == 0; });
    }
  };
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  ASSERT_GE(host.Questions.size(), 2u);
  EXPECT_EQ(host.Questions[0],
            std::string("Please, close running  game") + QUOR_EXE_SUFFIX + " to proceed");
  EXPECT_EQ(Content("readme.txt"), "read me");
}

TEST_F(UpdateRun, LocalArchiveCacheIsKeptAndPruned) {
  options.Flags |= TOptions::kFlagUseLocalCache;
  client.SetFile("maps\\old\\gone.map", "old map");
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  // The cache sits inside the installation, in a folder named by the uid that SetUp assigns, and
  // repeats the folder layout of the client.
  const fs::path cache = dir.Path() / "$QUORUPDATER.CACHE" / "test-game";
  EXPECT_TRUE(fs::exists(cache / "system" / "game.dat.lzma"));
  EXPECT_TRUE(fs::exists(cache / "maps" / "old" / "gone.map.lzma"));

  // The file leaves the published list, so the next run has to drop its cached archive as well.
  client.RemoveFile("maps\\old\\gone.map");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_FALSE(fs::exists(cache / "maps"));  // the emptied folders go too
  EXPECT_TRUE(fs::exists(cache / "system" / "game.dat.lzma"));
  // Pruning stops at the cache folder of this uid, which stays.
  EXPECT_TRUE(fs::exists(cache));

  // A damaged file is restored from the cache without a download.
  dir.WriteFile("system/game.dat", "damaged");
  const size_t requests = server.RequestCount();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  // The one request is for the patch list. Fetching the archive again would make it at least two.
  EXPECT_EQ(server.RequestCount(), requests + 1);
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
}

TEST_F(UpdateRun, WithoutAUsableUidTheCacheIsNotUsed) {
  // The cache folder is named by the uid: without one there is no cache, and the archives
  // must not stay beside the files instead.
  options.Flags |= TOptions::kFlagUseLocalCache;
  // An empty name, the parent folder and a name with a separator: none of them can serve as the
  // name of a single folder inside the cache.
  for (const char* uid : {"", "..", "a\\b"}) {
    SCOPED_TRACE(uid);
    options.Uid = uid;
    dir.WriteFile("readme.txt", "damaged");
    client.SetFile("readme.txt", "read me");  // a new list: no stored copy stands in
    Run(true);
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    EXPECT_EQ(Content("readme.txt"), "read me");
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
    EXPECT_FALSE(fs::exists(dir.Path() / "$QUORUPDATER.CACHE"));
  }
}

TEST_F(UpdateRun, RecordsOfOneFolderAreNotTrustedForAnother) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const std::string stored_home = options.HomeDir();
  // Another folder whose files have the recorded sizes and dates, but other content.
  test::TTempDir other;
  for (const char* name : {"system\\game.dat", "data\\маленький.txt", "readme.txt"}) {
    std::string bytes = Content(name);
    // Flipping this bit turns "read me" into "Read me": same length, other content. With the date
    // copied below, the file matches the record of the first folder in all but its bytes.
    bytes[0] ^= 0x20;
    const std::string path = other.WriteFile(NativePath(name), bytes);
    ASSERT_TRUE(SetFileModified(path, GetFileModified(Local(name))));
  }
  // Only the folder changes. The registry still holds the records made for the first one, and the
  // run must not apply them here.
  options.SetHomeDirForThisRun(FromFsPath(other.Path()));
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(test::ReadFileBytes(other.File("readme.txt")), "read me");
  EXPECT_EQ(test::ReadFileBytes(other.File("system/game.dat")), CompressibleBytes(200000, 1));
  // The installation's folder stays the stored one; a run there looks at its files anew.
  std::string stored;
  ASSERT_TRUE(ReadRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\HomeDir", stored));
  EXPECT_EQ(stored, stored_home);
  options.SetHomeDirForThisRun(stored_home);
  // Again seven bytes, and the next line gives it the date of the copy just repaired in the other
  // folder. Were the records of that run believed here, this text would pass as the right one.
  dir.WriteFile("readme.txt", "READ ME");
  ASSERT_TRUE(SetFileModified(Local("readme.txt"), GetFileModified(other.File("readme.txt"))));
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("readme.txt"), "read me");
}

TEST_F(UpdateRun, HardAndSoftCheckedFiles) {
  // Everything in the system folder is checked hard and every .txt file softly, so readme.txt and
  // the file in the data folder both fall under the soft rule.
  TMemoryStream masks(
      "<options><hard_check><mask>system\\*.*</mask></hard_check>"
      "<soft_check><mask>*.txt</mask></soft_check></options>");
  options.LoadFromStream(masks, TOptionsSource::Local);
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();

  // Same size and date, other content: only a hard-checked file is read and repaired.
  const auto tamper = [&](const std::string& name, const std::string& relative) {
    // The old date is taken before the write and restored after it, so that size and date give no
    // hint of the change.
    const TDateTime when = GetFileModified(Local(name));
    std::string bytes = Content(name);
    bytes[0] ^= 1;
    dir.WriteFile(relative, bytes);
    SetFileModified(Local(name), when);
  };
  tamper("system\\game.dat", "system/game.dat");
  tamper("readme.txt", "readme.txt");
  dir.WriteFile("data/маленький.txt", "changed and longer");  // soft-checked: only has to exist
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  // The altered byte is still there, which shows that a run does not read the content of a
  // soft-checked file whose size and date agree.
  EXPECT_NE(Content("readme.txt"), "read me");
  EXPECT_EQ(Content("data\\маленький.txt"), "changed and longer");
}

// The buttons as the window's rule sets them when the run starts and ends, and what the run
// tells of its progress on the way.
TEST_F(UpdateRun, ButtonsAndProgressFollowTheRun) {
  options.RunProgram = "readme.txt";
  std::vector<TRunProgress> at_check_start;
  bool buttons_off_while_busy = true;
  host.OnStatus = [&](const std::string& text) {
    if (engine->Busy()) buttons_off_while_busy &= !host.CheckEnabled && !host.StartEnabled;
    if (text == EngineText(TText::CheckingFiles)) at_check_start.push_back(host.RunProgress);
  };
  EXPECT_FALSE(host.StartEnabled);
  Run(true);
  EXPECT_TRUE(host.CheckEnabled);
  EXPECT_TRUE(host.StartEnabled);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(host.RunsStarted, 1);
  EXPECT_EQ(host.Ends, std::vector<TRunEnd>{TRunEnd::Success});
  // The file check starts from nothing done, of the list's three items; the run ends with
  // all of them, complete, and the current piece finished.
  ASSERT_EQ(at_check_start.size(), 1u);
  EXPECT_EQ(at_check_start[0].Items, (TProgressCount{0, 3}));
  EXPECT_FALSE(at_check_start[0].Complete);
  EXPECT_EQ(host.RunProgress.Items, (TProgressCount{3, 3}));
  EXPECT_TRUE(host.RunProgress.Complete);
  // The plan's bytes were known before the first download, and are exactly what came.
  const int64_t downloaded = engine->TransferTotals().Downloaded;
  EXPECT_GT(downloaded, 0);
  EXPECT_EQ(host.RunProgress.Bytes, (TProgressCount{downloaded, downloaded}));
  EXPECT_EQ(host.RunProgress.Files, (TProgressCount{3, 3}));
  EXPECT_EQ(host.File, kAllDone);
  EXPECT_TRUE(buttons_off_while_busy);

  TScriptedResponse missing;
  missing.Status = 404;
  server.Route("/patch/patchlist.xml", missing);
  Run();
  EXPECT_FALSE(host.StartEnabled);  // only after a run that ended well
  // A run that fails ends with nothing counted as done.
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.RunsStarted, 2);
  EXPECT_EQ(host.Ends, (std::vector<TRunEnd>{TRunEnd::Success, TRunEnd::Failed}));
  EXPECT_EQ(host.RunProgress, TRunProgress{});
  EXPECT_EQ(host.File, TProgressCount{});
  EXPECT_EQ(host.TotalBar, 0);
  EXPECT_EQ(host.FileBar, 0);
  EXPECT_TRUE(buttons_off_while_busy);
  options.Flags |= TOptions::kFlagAllowRunAlways;
  host.UpdateButtons();
  EXPECT_TRUE(host.StartEnabled);

  // A run cancelled before it began its work, and one kept out by another updater, end
  // without having started.
  engine->SetCancelled(true);
  Run();
  {
    const TRunLock other("home:" + options.HomeDir());
    ASSERT_TRUE(other.Held());
    Run();
  }
  EXPECT_EQ(host.RunsStarted, 2);
  EXPECT_EQ(host.Ends, (std::vector<TRunEnd>{TRunEnd::Success, TRunEnd::Failed, TRunEnd::Cancelled,
                                             TRunEnd::Locked}));
  EXPECT_TRUE(host.CheckEnabled);
  EXPECT_TRUE(host.StartEnabled);  // AllowRunAlways
}

// The run asks the host how finely it shows a piece of work and passes on no more: with one
// step, the reports made in the first quarter of a download are held back, and of those
// after it only one past the half goes.
TEST_F(UpdateRun, PassesAPiecesProgressOnInTheHostsSteps) {
  TScriptedResponse document;
  // Large enough that its first quarter arrives in several pieces, each reported.
  document.Body = "<options>" + std::string(900000, ' ') + "</options>";
  const auto total = static_cast<int64_t>(document.Body.size());
  document.HoldAfterBytes = total / 4;
  server.Route("/options.xml", document);
  options.OptionsUrl = server.Url("/options.xml");
  host.Steps = 1;
  std::thread release([&] {
    // The worker has reported some of the first quarter: the rest may come.
    EXPECT_TRUE(WaitFor([&] {
      const TProgressReporter::TReport report = engine->Reporter().LastReport();
      return report.Total == total && report.Done > 0;
    }));
    server.Release();
  });
  Run();
  release.join();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  std::vector<TProgressCount> reports;
  for (const TProgressCount& report : host.FileReports)
    if (report.Total == total) reports.push_back(report);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (TProgressCount{total, total}));
  EXPECT_LE(reports.size(), 2u);
  for (size_t i = 0; i + 1 < reports.size(); ++i) EXPECT_GT(reports[i].Done, total / 2);
}

}  // namespace
}  // namespace quor
