// Update runs against a server that lies, stalls or never ends, and against partial files
// nobody can vouch for: the run never installs what the list does not name, never grows
// disk or memory past the bounds the list allows, and ends soon after a cancel.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "codec/lzma_encoder.h"
#include "engine/messages.h"
#include "pack/patch_list_writer.h"
#include "shell/file_utils.h"
#include "shell/run_lock.h"
#include "support/test_data.h"
#include "support/wait.h"
#include "update_run_fixture.h"

namespace quor {
namespace {

using test::CompressibleBytes;
using test::Crc;
using test::TScriptedResponse;
using test::WaitFor;

// Requests whose target contains `part`.
size_t RequestsFor(const test::THttpTestServer& server, const std::string& part) {
  size_t count = 0;
  for (const std::string& request : server.Requests())
    count += request.substr(0, request.find("\r\n")).find(part) != std::string::npos;
  return count;
}

using HostileServer = UpdateRun;

TEST_F(HostileServer, APartialArchiveNobodyRecordedIsNotContinued) {
  // Someone put a partial archive in place: a prefix that differs from the published
  // archive. Continuing it would complete a file the list never named.
  std::string archive;
  test::PackFile("system\\game.dat", CompressibleBytes(200000, 1), archive);
  std::string planted = archive.substr(0, 60000);
  for (size_t i = 100; i < 200; ++i) planted[i] ^= 0x5A;
  dir.WriteFile("system/game.dat.lzma.part", planted);
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

TEST_F(HostileServer, AnInterruptedDownloadIsContinuedByTheNextRun) {
  // What this updater left itself is trusted: the next run asks only for the rest.
  std::string archive;
  test::PackFile("system\\game.dat", CompressibleBytes(200000, 1), archive);
  TScriptedResponse dropped;
  dropped.Body = archive;
  dropped.DropAfterBytes = static_cast<int64_t>(archive.size() / 2);
  server.Route(client.ArchivePath("system\\game.dat"), dropped);
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Failed);
  ASSERT_TRUE(FileExists(Local("system\\game.dat.lzma.part")));

  client.SetFile("system\\game.dat", CompressibleBytes(200000, 1));  // the whole archive again
  const size_t before = server.Requests().size();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  bool ranged = false;
  for (size_t i = before; i < server.Requests().size(); ++i)
    ranged |= server.Requests()[i].find("game.dat.lzma") != std::string::npos &&
              server.Requests()[i].find("Range: bytes=") != std::string::npos;
  EXPECT_TRUE(ranged);
}

TEST_F(HostileServer, AnArchiveThatDoesNotGiveTheListedFileIsBad) {
  // Each archive below has the CRC-32 the list gives it, yet does not unpack to the file
  // the list describes; the old file stays and the run says which file failed.
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const std::string listed = "genuine";
  const std::string other = std::string(4096, 'x');
  struct TCase {
    const char* name;
    std::string archive;
  };
  const TCase cases[] = {
      {"unpacks to more than listed", EncodeLzmaArchive(other)},
      {"unpacks to other bytes of the listed size", EncodeLzmaArchive("GENUINE")},
      {"bytes after the end of the stream", EncodeLzmaArchive(listed) + std::string(1600, 'j')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TPatchItem item;
    item.Original = {"readme.txt", Crc(listed), static_cast<int64_t>(listed.size()), 0};
    item.Checksum = Crc(c.archive);
    client.SetRawList(WritePatchList({item}));
    TScriptedResponse served;
    served.Body = c.archive;
    server.Route(client.ArchivePath("readme.txt"), served);
    Run();
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
    EXPECT_EQ(host.LastStatus(), "Error while checking patch for readme.txt");
    EXPECT_EQ(Content("readme.txt"), "read me");
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  }
}

TEST_F(HostileServer, ListedFilesNamedLikeTheUpdatersOwnFilesAreLeftAlone) {
  // A list may name files that bear the names the updater gives its archives and swap
  // files; those names then go to other files, and both runs find everything as listed.
  const std::map<std::string, std::string> files = {
      {"system\\game.dat", CompressibleBytes(200000, 1)},
      {"system\\game.quornew", "listed, not a swap file"},
      {"system\\game.quorbak", "listed, not a backup"},
      {"system\\game.dat.lzma", "listed, not an archive"},
      {"system\\game.dat.lzma.part", "listed, not a partial archive"},
  };
  for (const auto& [name, bytes] : files) client.SetFile(name, bytes);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // The second run finds every file damaged, so every one is repaired again.
    if (run == 1) {
      for (const auto& [name, bytes] : files) dir.WriteFile(NativePath(name), "damaged");
    }
    Run(run == 0);
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    for (const auto& [name, bytes] : files) EXPECT_EQ(Content(name), bytes) << name;
    size_t in_system = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(dir.Path() / "system"))
      ++in_system;
    EXPECT_EQ(in_system, files.size());  // nothing else is left there
  }
}

TEST_F(HostileServer, AnotherUpdatersRunKeepsThisOneOut) {
  // Another program (the window program, a second console updater) works on this
  // installation: by its stored state, or by its folder.
  for (const std::string& held : {"state:" + options.SettingsKey(), "home:" + options.HomeDir()}) {
    SCOPED_TRACE(held);
    const size_t requests = server.RequestCount();
    {
      const TRunLock other(held);
      ASSERT_TRUE(other.Held());
      Run(true);
      EXPECT_EQ(engine->LastEnd(), TRunEnd::Locked);
      EXPECT_EQ(host.LastStatus(), EngineText(TText::AnotherUpdaterRuns));
      EXPECT_FALSE(engine->Busy());
      EXPECT_EQ(server.RequestCount(), requests);
      EXPECT_FALSE(FileExists(Local("readme.txt")));
    }
    Run(true);  // once it has finished
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    RemoveFile(Local("readme.txt"));
  }
}

TEST_F(HostileServer, AnArchiveFarLargerThanItsFileIsRefused) {
  // "readme.txt" is 7 bytes; an archive announced at a terabyte, of which a few hundred
  // kilobytes arrive, must not be kept for a later attempt.
  TScriptedResponse huge;
  huge.Body = CompressibleBytes(300000, 5);
  huge.ContentLength = int64_t{1} << 40;
  server.Route(client.ArchivePath("readme.txt"), huge);
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(engine->LastEndReason(), TEndReason::ServerAnswer);
  ASSERT_EQ(host.Questions.size(), 1u);
  EXPECT_EQ(host.Questions[0],
            "Error while downloading patch for readme.txt (сервер прислал больше, чем ожидалось)");
  EXPECT_FALSE(FileExists(Local("readme.txt.lzma.part")));
}

TEST_F(HostileServer, HostilePatchListsEndTheRunAndChangeNothing) {
  // A list that never comes, nested beyond any list's needs, or made of a flood of empty
  // elements: the run ends with the list's error, in bounded time and memory.
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::string flood = "<list>";
  while (flood.size() < (size_t{40} << 20)) flood += "<a/><a/><a/><a/><a/><a/><a/><a/>";
  flood += "</list>";
  struct TCase {
    const char* name;
    TScriptedResponse answer;
    const char* status;
  };
  TScriptedResponse interims;
  interims.Body = "<list/>";
  interims.InterimAnswers = -1;
  TScriptedResponse nested;
  nested.Body = "<list>" + deep;
  TScriptedResponse flooded;
  flooded.Body = flood;
  const TCase cases[] = {
      {"endless interim answers", interims,
       "Ошибка загрузки обновлений... (сервер прислал неверный ответ)"},
      {"deep nesting", nested, "Ошибка чтения обновляемого..."},
      {"a flood of empty elements", flooded, "Ошибка чтения обновляемого..."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedResponse answer = c.answer;
    answer.LastModified = "Sun, 07 Mar 2030 18:05:09 GMT";
    server.Route("/patch/patchlist.xml", answer);
    Run();
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
    EXPECT_EQ(host.LastStatus(), c.status);
    EXPECT_EQ(Content("readme.txt"), "read me");
  }
}

TEST_F(HostileServer, AnOptionsChainEndsAfterSixteenDocuments) {
  // Every document names a new address; the server would go on for a hundred.
  std::atomic<int> served{0};
  server.RouteOthers([&](const std::string& path) -> std::optional<TScriptedResponse> {
    if (path.rfind("/chain/", 0) != 0) return std::nullopt;
    const int n = ++served;
    TScriptedResponse document;
    document.Body =
        "<options><title>" + std::to_string(n) + "</title>" +
        (n < 100 ? "<options>" + server.Url("/chain/" + std::to_string(n) + ".xml") + "</options>"
                 : "") +
        "</options>";
    return document;
  });
  options.OptionsUrl = server.Url("/chain/start.xml");
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.LastStatus(), "Error while loading options");
  EXPECT_EQ(RequestsFor(server, "/chain/"), TUpdateEngine::kMaxOptionsDocuments);
  EXPECT_EQ(RequestsFor(server, "patchlist"), 0u);
}

TEST_F(HostileServer, ACancelStopsAnOptionsDocumentThatTrickles) {
  // One byte at a time never trips the idle time-out; the player's Cancel must still end
  // the run, and nothing of the half-read document is applied.
  TScriptedResponse slow;
  slow.Body = "<options><title>from the slow server</title></options>";
  slow.TrickleIntervalMs = 200;
  server.Route("/slow.xml", slow);
  options.OptionsUrl = server.Url("/slow.xml");
  std::thread canceller([&] {
    WaitFor([&] { return RequestsFor(server, "/slow.xml") > 0; });
    dispatcher->Post([&] { engine->SetCancelled(true); });
  });
  Run(true);
  canceller.join();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Cancelled);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CancelledByUser));
  EXPECT_NE(options.Title, "from the slow server");
  EXPECT_EQ(RequestsFor(server, "patchlist"), 0u);
  // The run did not wait for the document: the server found the connection gone.
  ASSERT_TRUE(server.WaitUntilIdle());
  EXPECT_EQ(server.CompletedAnswers(), 0u);
}

TEST_F(HostileServer, OnlyADatedProgramForThisPlatformIsANewUpdater) {
  // Anything else would be started only to fail, or handed over to on every start.
  const std::string program = NewUpdaterBytes();
  struct TCase {
    const char* name;
    std::string body;
    const char* date;
  };
  const TCase cases[] = {
      {"an empty answer", "", "Sun, 07 Mar 2030 18:05:09 GMT"},
      {"a page, not a program", "<html>maintenance</html>", "Sun, 07 Mar 2030 18:05:09 GMT"},
      {"a program without a date", program, ""},
      // Its headers look right, but it cannot start: this updater goes on with the run.
      {"a program that cannot start", UnstartableUpdaterBytes(), "Sun, 07 Mar 2030 18:05:09 GMT"},
  };
  const std::string new_path = FromFsPath(dir.Path() / "updater.new.exe");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedResponse updater;
    updater.Body = c.body;
    updater.LastModified = c.date;
    server.Route("/updater.exe", updater);
    options.UpdaterUrl = server.Url("/updater.exe");
    const TDateTime exe_date = engine->ExeDate;
    Run(true);
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    EXPECT_EQ(host.CloseRequests, 0);
    EXPECT_EQ(engine->ExeDate, exe_date);
    EXPECT_FALSE(FileExists(new_path));
  }
}

TEST_F(HostileServer, AProgramStartedByAHandOverDoesNotHandOverAgain) {
  TScriptedResponse updater;
  updater.Body = NewUpdaterBytes();
  updater.LastModified = "Sun, 07 Mar 2030 18:05:09 GMT";
  server.Route("/updater.exe", updater);
  options.UpdaterUrl = server.Url("/updater.exe");
  engine->SelfUpdateAllowed = false;
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(RequestsFor(server, "updater.exe"), 0u);
}

}  // namespace
}  // namespace quor
