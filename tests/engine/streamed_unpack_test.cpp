// A large archive unpacks while it downloads: the file is in place as before, the partial
// file's rules hold, and nothing unpacked on the way is kept when the archive is not the
// listed one or the run stops.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/messages.h"
#include "engine/update_run_fixture.h"
#include "support/test_data.h"
#include "support/wait.h"

namespace quor {
namespace {

class StreamedUnpack : public UpdateRun {
 protected:
  // Large enough to unpack on the way: its archive cannot be made smaller.
  const std::string big_name = "data\\big.dat";
  const std::string big = test::RandomBytes(5 << 20, 11);
  // Where it unpacks on the way.
  std::string Scratch() const { return Local("data\\big.dat.lzma.quornew"); }
  bool Unpacking() const { return GetFileSize64(Scratch()) > 0; }
};

TEST_F(StreamedUnpack, TheFileUnpacksWhileItsArchiveArrivesAndIsPutInPlace) {
  // The archive stops part way until the test lets it go on.
  client.ArchiveShape.HoldAfterBytes = 3 << 20;
  client.SetFile(big_name, big);
  std::atomic<bool> unpacking{false};
  std::thread releaser([&] {
    unpacking = test::WaitFor([&] { return Unpacking(); });
    server.Release();
  });
  Run();
  releaser.join();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_TRUE(unpacking) << "nothing was unpacked before the archive ended";
  EXPECT_EQ(Content(big_name), big);
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

TEST_F(StreamedUnpack, AnInterruptedArchiveIsContinuedAsItWas) {
  std::string archive;
  test::PackFile(big_name, big, archive);
  client.SetFile(big_name, big);
  test::TScriptedResponse dropped;
  dropped.Body = archive;
  dropped.DropAfterBytes = static_cast<int64_t>(archive.size() / 2);
  server.Route(client.ArchivePath(big_name), dropped);
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Failed);
  // The partial file stays for the next run; what unpacked on the way does not.
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"big.dat.lzma.part"});
  EXPECT_FALSE(FileExists(Local(big_name)));

  // A scratch file of a run killed while it unpacked on the way goes with the next one.
  dir.WriteFile("data/big.dat.lzma.quornew", "left by a killed run");
  client.SetFile(big_name, big);  // the whole archive again
  const size_t before = server.Requests().size();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content(big_name), big);
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  bool ranged = false;
  for (size_t i = before; i < server.Requests().size(); ++i)
    ranged |= server.Requests()[i].find("big.dat.lzma") != std::string::npos &&
              server.Requests()[i].find("Range: bytes=") != std::string::npos;
  EXPECT_TRUE(ranged);
}

TEST_F(StreamedUnpack, AnArchiveThatIsNotTheListedOnePutsNothingInPlace) {
  client.SetFile(big_name, big);
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const std::string next = test::RandomBytes(5 << 20, 12);
  struct TCase {
    const char* name;
    bool undecodable;  // listed with its own CRC-32, but its data is cut short
  };
  const TCase cases[] = {
      {"its CRC-32 is not the listed one", false},
      {"it does not unpack", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.undecodable) {
      client.SetUndecodableFile(big_name, next);
    } else {
      client.SetFile(big_name, next);
      client.CorruptArchive(big_name);
    }
    Run();
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
    EXPECT_EQ(
        host.LastStatus().rfind(FormatText(EngineText(TText::PatchCheckError), {big_name}), 0), 0u)
        << host.LastStatus();
    EXPECT_EQ(Content(big_name), big);
    EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
  }
}

TEST_F(StreamedUnpack, ACancelWhileItUnpacksOnTheWayKeepsOnlyThePartialFile) {
  client.ArchiveShape.HoldAfterBytes = 3 << 20;
  client.SetFile(big_name, big);
  std::atomic<bool> unpacking{false};
  std::thread canceller([&] {
    unpacking = test::WaitFor([&] { return Unpacking(); });
    // The player cancels through the window, on the main thread.
    if (unpacking) {
      dispatcher->Post([&] { engine->SetCancelled(true); });
    } else {
      server.Release();
    }
  });
  Run();
  canceller.join();
  ASSERT_TRUE(unpacking) << "nothing was unpacked before the archive ended";
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Cancelled);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CancelledByUser));
  EXPECT_EQ(Leftovers(), std::vector<std::string>{"big.dat.lzma.part"});
  EXPECT_FALSE(FileExists(Local(big_name)));

  server.Release();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content(big_name), big);
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

}  // namespace
}  // namespace quor
