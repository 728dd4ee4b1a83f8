// How and why a run ended, in the words scripts read (the console updater's --json): the
// words themselves, what each failure of a download or a file stands for, and the end and
// reason a run gives for each way it can end.

#include "engine/end_reason.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "engine/messages.h"
#include "net/net_socket.h"
#include "shell/process.h"
#include "shell/run_lock.h"
#include "update_run_fixture.h"

namespace quor {
namespace {

using test::TScriptedResponse;

// Kept by hand: a reason left out of this array goes unchecked by the test below, since both the
// loop and the final count are taken from it.
constexpr TEndReason kEveryReason[] = {
    TEndReason::None,         TEndReason::Options,      TEndReason::Network,
    TEndReason::Security,     TEndReason::ServerStatus, TEndReason::ServerAnswer,
    TEndReason::Signature,    TEndReason::PatchList,    TEndReason::DiskFull,
    TEndReason::AccessDenied, TEndReason::FileInUse,    TEndReason::FileError,
    TEndReason::BadArchive,   TEndReason::NotUpdated,   TEndReason::GameRunning,
    TEndReason::Internal,
};

// Scripts compare these words: they are documented, lower case, and never shared.
TEST(EndReason, EveryReasonHasAWordOfItsOwn) {
  std::set<std::string> words;
  for (const TEndReason reason : kEveryReason) {
    const std::string word = EndReasonWord(reason);
    SCOPED_TRACE(word);
    // insert gives false when the word is in the set already, so two reasons sharing a word fail
    // at the second one, with that word in the trace.
    EXPECT_TRUE(words.insert(word).second);
    // npos means that no character lies outside a to z and the hyphen. An empty word would pass
    // this line too; it is caught above only if a second reason has one.
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
  }
  EXPECT_EQ(words.size(), std::size(kEveryReason));
  EXPECT_STREQ(EndReasonWord(TEndReason::None), "none");
  EXPECT_STREQ(EndReasonWord(TEndReason::DiskFull), "disk-full");
  EXPECT_STREQ(EndReasonWord(TEndReason::ServerStatus), "server-status");
}

TEST(EndReason, ASuccessThatChangedNothingIsNothingToDo) {
  // All three totals start from the defaults, so a case differs from "nothing to do" by the one
  // count set here: a repaired file or removed files.
  const TTransferTotals none;
  TTransferTotals updated;
  updated.Repaired = 1;
  TTransferTotals removed;
  removed.Removed = 2;
  // The totals matter to the word for a success: either count above zero turns "nothing-to-do"
  // into "success". The failed case carries a repaired file to show that a failure keeps its word
  // although something was changed.
  const struct {
    TRunEnd end;
    TTransferTotals totals;
    const char* word;
  } kCases[] = {
      {TRunEnd::None, none, "none"},
      {TRunEnd::Success, none, "nothing-to-do"},
      {TRunEnd::Success, updated, "success"},
      {TRunEnd::Success, removed, "success"},
      {TRunEnd::Failed, updated, "failed"},
      {TRunEnd::Cancelled, none, "cancelled"},
      {TRunEnd::HandedOver, none, "handed-over"},
      {TRunEnd::Locked, none, "locked"},
      {TRunEnd::Previewed, none, "previewed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_STREQ(RunEndWord(c.end, c.totals), c.word);
  }
}

TEST(EndReason, EachDownloadFailureStandsForItsReason) {
  // The network fault defaults to Other, so cases of another kind need not name one. The Network
  // cases below each pass their own, because there it decides the reason.
  const auto failure = [](TDownloadFault kind, TNetFault net = TNetFault::Other) {
    TDownloadFailure made;
    made.Kind = kind;
    made.Net = net;
    return made;
  };
  // Network failures split in two: Insecure gives Security, while the other network faults listed
  // give Network. A failure that recorded no kind counts as Network as well, so a failed download
  // does not end up with the reason None.
  const struct {
    const char* name;
    TDownloadFailure failure;
    TEndReason reason;
  } kCases[] = {
      {"no address", failure(TDownloadFault::NotAnAddress), TEndReason::Options},
      {"status", failure(TDownloadFault::HttpStatus), TEndReason::ServerStatus},
      {"bad answer", failure(TDownloadFault::BadAnswer), TEndReason::ServerAnswer},
      {"too large", failure(TDownloadFault::TooLarge), TEndReason::ServerAnswer},
      {"unresolved", failure(TDownloadFault::Network, TNetFault::Unresolved), TEndReason::Network},
      {"unreachable", failure(TDownloadFault::Network, TNetFault::Unreachable),
       TEndReason::Network},
      {"timed out", failure(TDownloadFault::Network, TNetFault::TimedOut), TEndReason::Network},
      {"cut", failure(TDownloadFault::Network, TNetFault::Cut), TEndReason::Network},
      {"proxy", failure(TDownloadFault::Network, TNetFault::Proxy), TEndReason::Network},
      {"insecure", failure(TDownloadFault::Network, TNetFault::Insecure), TEndReason::Security},
      {"said nothing", failure(TDownloadFault::None), TEndReason::Network},
      {"local file, no code", failure(TDownloadFault::LocalFile), TEndReason::FileError},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DownloadReason(c.failure), c.reason);
  }
  // With 0 as the second value there is no error code to go by, and the kind alone picks the
  // reason: an unsafe path means the file was not updated, the other two are plain file errors.
  EXPECT_EQ(FileReason({TFileFault::UnsafePath, 0}), TEndReason::NotUpdated);
  EXPECT_EQ(FileReason({TFileFault::Other, 0}), TEndReason::FileError);
  EXPECT_EQ(FileReason({TFileFault::Failed, 0}), TEndReason::FileError);
}

// Each way a run can end, one after the other on one installation, with the end and the
// reason a script reads for it.
TEST_F(UpdateRun, EveryEndSaysHowAndWhy) {
  TSocket closed;
  // Port 0 lets the system choose a free port. It must be read into the address before the socket
  // is replaced below, as afterwards there is no port left to ask for.
  closed.Listen(0);
  const std::string nobody = "http://127.0.0.1:" + std::to_string(closed.LocalPort());
  closed = TSocket();  // nobody listens there any more
  TScriptedResponse missing;
  missing.Status = 404;
  server.Route("/missing.xml", missing);
  TScriptedResponse garbage;
  garbage.Body = "this is no patch list";
  server.Route("/garbage.xml", garbage);
  TScriptedResponse malformed;
  // The status has two capital letters O where the zeros belong, so it is not a number and the
  // answer cannot be read as HTTP.
  malformed.Raw = "HTTP/1.1 2OO OK\r\n\r\n";
  server.Route("/malformed.xml", malformed);
  // Serves an options document whose content is the address of another one. The two calls below
  // point a.xml at b.xml and b.xml back at a.xml, which makes the cycle for a later case.
  const auto serve_options = [&](const std::string& path, const std::string& next) {
    TScriptedResponse document;
    document.Body = "<options><options>" + server.Url(next) + "</options></options>";
    server.Route(path, document);
  };
  serve_options("/a.xml", "/b.xml");
  serve_options("/b.xml", "/a.xml");
  // Kept because several cases overwrite the address; the cycle case puts it back, so that its
  // failure comes from the options and not from the list.
  const std::string list = options.PatchListUrl;

  struct TCase {
    const char* name;
    std::function<void()> before;  // makes the case; the next case's undoes what it must
    TRunEnd end;
    TEndReason reason;
    const char* word;
  };
  // The order matters, as each case starts from what the earlier ones left on disk, on the server
  // and in the options. For instance, "nothing changed" needs the install before it, and the last
  // case reads "success" rather than "nothing-to-do" because the readme.txt published for the full
  // disk case is still waiting to be installed.
  const TCase kCases[] = {
      {"a fresh install", [] {}, TRunEnd::Success, TEndReason::None, "success"},
      {"nothing changed", [] {}, TRunEnd::Success, TEndReason::None, "nothing-to-do"},
      {"a dry run",
       [&] {
         // A dry run leaves this new version uninstalled, so the cancelled case after it still has
         // a download to interrupt.
         client.SetFile("readme.txt", "read me again");
         engine->DryRun = true;
       },
       TRunEnd::Previewed, TEndReason::None, "previewed"},
      {"cancelled",
       [&] {
         engine->DryRun = false;
         // Cancels from inside the run, at the first status that begins with the word for
         // downloading; rfind with position 0 tests only the start of the text. The next case
         // clears the handler, or later runs would be cancelled too.
         host.OnStatus = [&](const std::string& text) {
           if (text.rfind("Загружается", 0) == 0) engine->SetCancelled(true);
         };
       },
       TRunEnd::Cancelled, TEndReason::None, "cancelled"},
      {"another updater works there", [&] { host.OnStatus = nullptr; }, TRunEnd::Locked,
       TEndReason::None, "locked"},
      {"an archive the server does not have, answered Cancel",
       [&] { server.Route(client.ArchivePath("readme.txt"), missing); }, TRunEnd::Failed,
       TEndReason::ServerStatus, "failed"},
      {"an archive that is not the listed one",
       [&] {
         // Publishing again replaces the archive path that the case before answered with 404. The
         // damage has to come after it, since it applies to the archive just published.
         client.SetFile("readme.txt", "read me once more");
         client.CorruptArchive("readme.txt");
       },
       TRunEnd::Failed, TEndReason::BadArchive, "failed"},
      {"an archive that does not unpack",
       [&] {
         // Gives readme.txt a sound archive again, which leaves broken.txt as the cause of the
         // failure.
         client.SetFile("readme.txt", "read me");
         client.SetUndecodableFile("broken.txt", "never arrives");
       },
       TRunEnd::Failed, TEndReason::BadArchive, "failed"},
      {"no room on the disk",
       [&] {
         client.RemoveFile("broken.txt");
         // New content makes the run need a download, and with it disk space; the replaced
         // FreeSpace then reports just 1000 bytes free.
         client.SetFile("readme.txt", "read me at last");
         engine->FreeSpace = [](const std::string&) { return int64_t{1000}; };
       },
       TRunEnd::Failed, TEndReason::DiskFull, "failed"},
      {"the list's server cannot be reached",
       [&] {
         // The real disk query returns here; with the 1000 bytes still reported, the final case
         // could not install its file.
         engine->FreeSpace = FreeDiskBytes;
         options.PatchListUrl = nobody + "/patchlist.xml";
       },
       TRunEnd::Failed, TEndReason::Network, "failed"},
      {"the list is not on the server", [&] { options.PatchListUrl = server.Url("/missing.xml"); },
       TRunEnd::Failed, TEndReason::ServerStatus, "failed"},
      {"the server's answer does not read",
       [&] { options.PatchListUrl = server.Url("/malformed.xml"); }, TRunEnd::Failed,
       TEndReason::ServerAnswer, "failed"},
      {"the list does not read", [&] { options.PatchListUrl = server.Url("/garbage.xml"); },
       TRunEnd::Failed, TEndReason::PatchList, "failed"},
      {"the list's address is none", [&] { options.PatchListUrl = "ftp://example.com/list.xml"; },
       TRunEnd::Failed, TEndReason::Options, "failed"},
      {"remote options in a cycle",
       [&] {
         options.PatchListUrl = list;
         options.OptionsUrl = server.Url("/a.xml");
       },
       TRunEnd::Failed, TEndReason::Options, "failed"},
      {"the options beside the program do not read",
       [&] {
         options.OptionsUrl.clear();
         options.LocalOptionsFault = "not XML";
       },
       TRunEnd::Failed, TEndReason::Options, "failed"},
      {"all put right again", [&] { options.LocalOptionsFault.clear(); }, TRunEnd::Success,
       TEndReason::None, "success"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    c.before();
    if (c.end == TRunEnd::Locked) {
      // The lock lives until the end of this block, so the run has to happen inside it. The name
      // must match the one the engine takes for this folder, otherwise both would hold a lock and
      // the run would not end as Locked.
      const TRunLock other("home:" + options.HomeDir());
      ASSERT_TRUE(other.Held());
      Run(true);
    } else {
      Run(true);
    }
    EXPECT_EQ(engine->LastEnd(), c.end) << host.LastStatus();
    EXPECT_EQ(engine->LastEndReason(), c.reason) << EndReasonWord(engine->LastEndReason());
    EXPECT_STREQ(RunEndWord(engine->LastEnd(), engine->TransferTotals()), c.word);
  }
}

// The player gave up while the game held a file.
TEST_F(UpdateRun, AGameThatKeepsRunningIsTheReasonWhenThePlayerGivesUp) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const std::string game = std::string("bin\\game") + QUOR_EXE_SUFFIX;
  // A copy of the probe program plays the game. It is written after the install and is not in the
  // published list, so it has to be made executable here.
  dir.WriteFile("bin/game" QUOR_EXE_SUFFIX, test::ReadFileBytes(test::ProbePath()));
  MakeExecutable(Local(game));
  options.RunProgram = game;
  const std::string stop = dir.File("stop-game");
  ASSERT_TRUE(test::StartWrittenProgram(Local(game), "wait \"" + stop + "\""));
  // The process must be visible before the run starts, or the run could find no game in its way.
  ASSERT_TRUE(test::WaitFor([&] { return FindProcessByPath(Local(game)) != 0; }));
  // Gives the run a file to repair; with nothing to replace, a running game would be no obstacle.
  dir.WriteFile("readme.txt", "damaged!");
  Run();
  // Tells the probe to exit. This comes before the checks because a failed ASSERT leaves the test
  // at once and would leave the program running.
  dir.WriteFile("stop-game", "");
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed) << host.LastStatus();
  EXPECT_EQ(engine->LastEndReason(), TEndReason::GameRunning);
  ASSERT_EQ(host.Questions.size(), 1u);
  // Waits for the process to be gone before the fixture cleans up, as Windows does not delete the
  // file of a running program.
  EXPECT_TRUE(test::WaitFor([&] { return FindProcessByPath(Local(game)) == 0; }));
}

// What a run dealt with stays readable once it has ended: the items of its list it looked
// at, of all.
TEST_F(UpdateRun, TheItemsARunCheckedStayKnownAfterItsEnd) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(engine->CheckedItems(), (TProgressCount{3, 3}));
  TScriptedResponse missing;
  missing.Status = 404;
  // Takes the place of the published list, so the second run fails before it has any items.
  server.Route("/patch/patchlist.xml", missing);
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  // The counts belong to the last run: they are back to the default value and do not keep the 3 of
  // 3 from the run before.
  EXPECT_EQ(engine->CheckedItems(), TProgressCount{});
}

}  // namespace
}  // namespace quor
