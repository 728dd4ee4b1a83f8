// Archives download beside the check loop over a few connections, while the files are
// still taken back and swapped in list order; mirrors stand in for a source that fails.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/messages.h"
#include "patch/patch_list.h"
#include "shell/text_utils.h"
#include "update_run_fixture.h"

namespace quor {
namespace {

class ParallelDownload : public UpdateRun {
 protected:
  std::vector<std::string> names;

  void SetUp() override {
    UpdateRun::SetUp();
    server.KeepAliveAll();
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i) {
      names.push_back("data\\file" + std::to_string(10 + i) + ".bin");
      files[names.back()] =
          test::CompressibleBytes(30000 + 1000 * static_cast<size_t>(i), static_cast<uint32_t>(i));
    }
    client.SetFiles(files);
  }
  // The data files in the order the patch list names them.
  std::vector<std::string> Listed() const {
    TPatchMap map;
    ReadPatchList(client.ListBytes(), map);
    std::vector<std::string> order;
    for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
      if (item->Original.FileName.starts_with("data\\file"))
        order.push_back(item->Original.FileName);
    }
    return order;
  }
  // The data files in the order the run took them back from their downloads.
  std::vector<std::string> TakenBack() const {
    std::vector<std::string> order;
    for (const std::string& status : host.Statuses) {
      const std::string prefix = "Загружается ";
      if (status.rfind(prefix, 0) != 0) continue;
      const std::string name = status.substr(prefix.size());
      if (name.starts_with("data\\file") && (order.empty() || order.back() != name))
        order.push_back(name);
    }
    return order;
  }
};

TEST_F(ParallelDownload, DownloadsRunSideBySideUpToTheLimitAndFilesComeBackInListOrder) {
  for (const int connections : {1, 2, 4}) {
    SCOPED_TRACE(connections);
    // Every archive waits on the server until as many are asked for at once as the run
    // may ask for: a run that asked one at a time would wait 30 s per file.
    client.ArchiveShape.WaitForCompany = static_cast<size_t>(connections);
    client.SetFile("readme.txt", "read me " + std::to_string(connections));  // publishes
    std::filesystem::remove_all(options.HomeDir() + "data");
    engine->Connections = connections;
    const size_t connections_before = server.ConnectionCount();
    const size_t max_before = server.MaxAnswersAtOnce();
    Run();

    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    EXPECT_EQ(server.MaxAnswersAtOnce(),
              std::max<size_t>(max_before, static_cast<size_t>(connections)));
    // One connection per download slot at most (the list's included), each kept.
    EXPECT_LE(server.ConnectionCount() - connections_before, static_cast<size_t>(connections));
    for (const std::string& name : names) EXPECT_EQ(Content(name), client.Bytes(name)) << name;
    EXPECT_EQ(TakenBack(), Listed());
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  }
}

TEST_F(ParallelDownload, NothingToDoRunUsesOneConnection) {
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const size_t before = server.ConnectionCount();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_LE(server.ConnectionCount() - before, 1u);
}

// A cancel just as the loop takes back a download that has ended leaves no whole archive
// beside the files, as for the downloads it never took back.
TEST_F(ParallelDownload, ACancelAsTheLoopTakesBackAFinishedDownloadLeavesNoArchive) {
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  std::map<std::string, std::string> files;
  for (const std::string& name : names) files[name] = client.Bytes(name) + "v2";
  client.SetFiles(files);
  const std::string downloading = FormatText(EngineText(TText::Downloading), {""});
  host.OnStatus = [&](const std::string& text) {
    if (!text.starts_with(downloading) || engine->Cancelled()) return;
    const std::string name = text.substr(downloading.size());
    if (FileExists(Local(name + ".lzma"))) engine->SetCancelled(true);
  };
  Run();
  host.OnStatus = nullptr;
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Cancelled);
  for (const std::string& left : Leftovers()) EXPECT_TRUE(left.ends_with(".part")) << left;
}

TEST_F(ParallelDownload, CancelWithDownloadsInFlightEndsPromptlyAndKeepsTheirParts) {
  // Archives stop after their first bytes until the run is cancelled.
  client.ArchiveShape.HoldAfterBytes = 2000;
  client.SetFile("readme.txt", "read me again");
  engine->Connections = 4;
  host.OnStatus = [&](const std::string& text) {
    if (text.rfind("Загружается", 0) != 0 || engine->Cancelled()) return;
    // Every slot holds a download with bytes on the way before the player cancels.
    ASSERT_TRUE(test::WaitFor([&] { return server.AnswersInProgress() >= 4; }));
    engine->SetCancelled(true);
  };
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Cancelled);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CancelledByUser));
  // No file half-written in its place, no swap left: only partial archives, at most one
  // per connection, each kept for the next run.
  for (const std::string& left : Leftovers()) EXPECT_TRUE(left.ends_with(".part")) << left;
  EXPECT_LE(Leftovers().size(), 4u);
  for (const std::string& name : names) EXPECT_FALSE(FileExists(Local(name))) << name;
  host.OnStatus = nullptr;
  server.Release();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

TEST_F(ParallelDownload, DeadMirrorAndMirrorWithoutTheArchiveAreSkipped) {
  // The same publication on a second server, missing one archive; a mirror that is not
  // there at all comes first.
  test::THttpTestServer mirror_server;
  test::TPublishedClient mirror{mirror_server, "/mirror/"};
  std::map<std::string, std::string> files;
  for (const char* name : {"system\\game.dat", "data\\маленький.txt", "readme.txt"})
    files[name] = client.Bytes(name);
  for (const std::string& name : names) files[name] = client.Bytes(name);
  mirror.SetFiles(files);
  test::TScriptedResponse gone;
  gone.Status = 404;
  mirror_server.Route(mirror.ArchivePath(names[3]), gone);
  TSocket closed;
  closed.Listen(0);
  const uint16_t dead_port = closed.LocalPort();
  closed = TSocket();
  options.Mirrors = {"http://127.0.0.1:" + std::to_string(dead_port) + "/nothing",
                     mirror_server.Url("/mirror/")};

  test::TScriptedResponse unavailable;
  unavailable.Status = 503;
  server.Route(client.ArchivePath(names[0]), unavailable);  // only the mirror has it
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_TRUE(host.Questions.empty());
  EXPECT_EQ(Content(names[0]), client.Bytes(names[0]));
  EXPECT_EQ(Content(names[3]), client.Bytes(names[3]));

  // The list itself from the first address that answers; a file the mirror lacks comes
  // from the next source.
  std::filesystem::remove_all(options.HomeDir() + "data");
  server.Route(client.ListUrl().substr(client.ListUrl().find("/patch/")), unavailable);
  client.SetFile("readme.txt", "read me");  // an unchanged publication, republished
  server.Route(client.ArchivePath(names[0]), unavailable);
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content(names[3]), client.Bytes(names[3]));
}

TEST_F(ParallelDownload, ASourceThatTricklesYieldsToAWorkingMirror) {
  // The primary sends one archive a byte at a time, never idle long enough for a time-out;
  // below the floor it counts as failed for that file, and the mirror brings it. The
  // floor's clock moves a second at each reading (each copy on its own), so the window
  // is a count of receives, whatever the machine's pace.
  test::THttpTestServer mirror_server;
  test::TPublishedClient mirror{mirror_server, "/mirror/"};
  std::map<std::string, std::string> files;
  for (const char* name : {"system\\game.dat", "data\\маленький.txt", "readme.txt"})
    files[name] = client.Bytes(name);
  for (const std::string& name : names) files[name] = client.Bytes(name);
  mirror.SetFiles(files);
  options.Mirrors = {mirror_server.Url("/mirror/")};
  test::TScriptedResponse trickle;
  trickle.Body = test::RandomBytes(5000, 8);
  trickle.TrickleIntervalMs = 1;
  server.Route(client.ArchivePath(names[2]), trickle);
  engine->ArchiveSpeedFloor.Now = [now = TSpeedFloor::TClock::time_point{}]() mutable {
    return now += std::chrono::seconds(1);
  };
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_TRUE(host.Questions.empty());
  for (const std::string& name : names) EXPECT_EQ(Content(name), client.Bytes(name)) << name;
  std::vector<std::string> from_mirror;
  for (const std::string& request : mirror_server.Requests()) {
    if (request.starts_with("GET /mirror/data/"))
      from_mirror.push_back(request.substr(4, request.find(' ', 4) - 4));
  }
  EXPECT_EQ(from_mirror, std::vector<std::string>{mirror.ArchivePath(names[2])});
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

TEST_F(ParallelDownload, AnArchiveAMiddleboxSwapsOrCutsWhenPipelinedIsFetchedAgainAlone) {
  // Every archive asked for ahead of an earlier answer gets another answer (a wrong body,
  // or one cut short). No file fails for it: each such archive is fetched again from the
  // same source on a connection of its own, and nothing goes pipelined to the server
  // after that.
  struct Case {
    const char* name;
    bool cut;
  };
  constexpr Case kCases[] = {{"swapped", false}, {"cut", true}};
  int round = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto wrong = std::make_shared<test::TScriptedResponse>();
    wrong->KeepAlive = true;
    wrong->Body = test::RandomBytes(20000, 77);
    if (c.cut) wrong->DropAfterBytes = 5000;
    client.ArchiveShape.WhenPipelined = wrong;
    client.SetFile("readme.txt", "read me " + std::to_string(++round));  // publishes
    std::filesystem::remove_all(options.HomeDir() + "data");
    engine->Connections = 1;
    const size_t pipelined = server.PipelinedRequests();
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    EXPECT_TRUE(host.Questions.empty());
    for (const std::string& name : names) EXPECT_EQ(Content(name), client.Bytes(name)) << name;
    // Pipelined once at least, and fetched again for it.
    EXPECT_GT(server.PipelinedRequests(), pipelined);
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  }
}

TEST_F(ParallelDownload, EverySourceFailingAsksThePlayerOnce) {
  test::TScriptedResponse unavailable;
  unavailable.Status = 503;
  options.Mirrors = {server.Url("/other/")};
  const std::vector<std::string> listed = Listed();
  server.Route(client.ArchivePath(listed[5]), unavailable);
  host.Answers = {TRetryAnswer::Cancel};
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  ASSERT_EQ(host.Questions.size(), 1u);
  EXPECT_EQ(host.Questions[0],
            "Error while downloading patch for " + listed[5] + " (на сервере нет файла (404))");
  // The files before it in the list are in place; none after it is.
  EXPECT_EQ(Content(listed[4]), client.Bytes(listed[4]));
  EXPECT_FALSE(FileExists(Local(listed[6])));
  for (const std::string& left : Leftovers()) EXPECT_TRUE(left.ends_with(".part")) << left;
}

}  // namespace
}  // namespace quor
