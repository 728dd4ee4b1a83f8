// The run's bytes counted as they arrive: a large archive shows in the run's progress
// while it downloads, every byte once, and the main thread hears of it a step at a time.

#include "engine/run_bytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/update_run_fixture.h"
#include "support/test_data.h"
#include "support/wait.h"

namespace quor {
namespace {

TEST(RunBytes, CountsEveryByteOnceAndPostsOnlyWhenAStepIsReached) {
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  int posts = 0;
  TRunBytes bytes(*dispatcher, [&] { ++posts; });
  bytes.Add(500);  // before the total is known: counted, nothing posted
  dispatcher->ProcessPending();
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(bytes.Arrived(), 500);

  bytes.SetTotal(100000, 10);
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      for (int piece = 0; piece < 1000; ++piece) bytes.Add(25);
    });
  for (std::thread& writer : writers) writer.join();
  dispatcher->ProcessPending();
  EXPECT_EQ(bytes.Arrived(), 100500);
  // Ten steps of the total at most, whatever the number of pieces and threads; at least
  // one, as the count crossed them all.
  EXPECT_GE(posts, 1);
  EXPECT_LE(posts, 10);

  const int before = posts;
  bytes.Add(100000);  // past the total (failed attempts count too): no step beyond the last
  bytes.Add(0);
  dispatcher->ProcessPending();
  EXPECT_EQ(posts, before);
  EXPECT_EQ(bytes.Arrived(), 200500);
}

class RunBytesInFlight : public UpdateRun {
 protected:
  // A large archive that cannot be made smaller, so its bytes on the wire are many.
  const std::string big_name = "system\\big.dat";
  const std::string big = test::RandomBytes(3 << 20, 7);
};

TEST_F(RunBytesInFlight, ALargeArchiveShowsInTheRunsProgressWhileItDownloads) {
  constexpr int64_t kHeld = 1 << 20;
  // Every archive stops after its first MiB until the test lets it go on: only the large
  // one is that long.
  client.ArchiveShape.HoldAfterBytes = kHeld;
  client.SetFile(big_name, big);
  std::atomic<bool> shown{false};
  std::atomic<bool> released{false};
  TRunProgress seen;
  host.OnRunProgress = [&](const TRunProgress& run) {
    // Only while the server still holds the archive: it cannot have ended yet.
    if (shown || released || run.Bytes.Done < kHeld) return;
    seen = run;
    shown = true;
  };
  // Lets the archive go on once its bytes have shown, or when they never do.
  std::thread releaser([&] {
    test::WaitFor([&] { return shown.load(); });
    released = true;
    server.Release();
  });
  Run();
  releaser.join();
  host.OnRunProgress = nullptr;
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content(big_name), big);
  ASSERT_TRUE(shown) << "the held archive's bytes never showed before it ended";
  ASSERT_EQ(host.Plans.size(), 1u);
  EXPECT_EQ(seen.Bytes.Total, host.Plans[0].FetchBytes);
  EXPECT_LT(seen.Bytes.Done, seen.Bytes.Total);
  EXPECT_FALSE(seen.Complete);
  // At the end every byte counted once: exactly what the plan said would come.
  EXPECT_EQ(engine->TransferTotals().Downloaded, host.Plans[0].FetchBytes);
  EXPECT_EQ(host.RunProgress.Bytes,
            (TProgressCount{host.Plans[0].FetchBytes, host.Plans[0].FetchBytes}));
}

TEST_F(RunBytesInFlight, AFailedAttemptCountsWhatItBroughtAndTheRetryOnlyItsOwn) {
  std::string archive;
  test::PackFile(big_name, big, archive);
  client.SetFile(big_name, big);
  test::TScriptedResponse dropped;
  dropped.Body = archive;
  const int64_t first = static_cast<int64_t>(archive.size() / 2);
  dropped.DropAfterBytes = first;
  server.Route(client.ArchivePath(big_name), dropped);
  host.Answers = {TRetryAnswer::Retry};
  host.OnQuestion = [&](const std::string&) {
    test::TScriptedResponse whole;
    whole.Body = archive;
    server.Route(client.ArchivePath(big_name), whole);
  };
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content(big_name), big);
  ASSERT_EQ(host.Questions.size(), 1u);
  ASSERT_EQ(host.Plans.size(), 1u);
  // The first attempt's half, then the rest from its last 8192 bytes on: the overlap is
  // the only byte counted twice, as it came twice.
  const int64_t rest =
      static_cast<int64_t>(archive.size()) - first + TDownloadThread::kResumeOverlap;
  EXPECT_EQ(engine->TransferTotals().Downloaded,
            host.Plans[0].FetchBytes - static_cast<int64_t>(archive.size()) + first + rest);
  EXPECT_EQ(host.RunProgress.Bytes.Done, engine->TransferTotals().Downloaded);
}

}  // namespace
}  // namespace quor
