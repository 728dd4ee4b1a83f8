/*
 * Pins down which moves between states TFileRepair::MoveTo accepts. One table holds whole lives
 * that must pass without an exception; the other leads a repair to some state by allowed moves and
 * then tries one that must be refused. A change to the allowed moves has to be matched in these
 * tables.
 */
#include "engine/file_repair.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace quor {
namespace {

using enum TRepairState;

TEST(FileRepair, EveryLifeARepairCanHaveIsAChainOfAllowedMoves) {
  struct TCase {
    const char* name;
    std::vector<TRepairState> life;  // after Queued, where every repair starts
  };
  // Fetching may follow itself, once for each further attempt. FellBack goes on in two ways:
  // through Queued when the whole archive must be fetched, or straight to Verifying when it is
  // already in the cache.
  const TCase kCases[] = {
      {"fetched, unpacked, put in place",
       {Fetching, Verifying, WaitingForGame, Unpacking, Unpacked, Committed}},
      {"an archive at hand in the cache",
       {Verifying, WaitingForGame, Unpacking, Unpacked, Committed}},
      {"from a mirror after the first source failed, then Retry",
       {Fetching, Fetching, Fetching, Verifying, WaitingForGame, Unpacking, Unpacked, Committed}},
      {"a delta missing on the server",
       {Fetching, FellBack, Queued, Fetching, Verifying, WaitingForGame, Unpacking, Unpacked,
        Committed}},
      {"a delta with a wrong CRC-32, the whole archive in the cache",
       {Fetching, Verifying, FellBack, Verifying, WaitingForGame, Unpacking, Unpacked, Committed}},
      {"a delta that gives other content",
       {Fetching, Verifying, WaitingForGame, Unpacking, FellBack, Queued, Fetching, Verifying,
        WaitingForGame, Unpacking, Unpacked, Committed}},
      {"an archive that came pipelined and did not match, fetched again alone",
       {Fetching, Verifying, Fetching, Verifying, WaitingForGame, Unpacking, Unpacked, Committed}},
      {"a rename refused", {Fetching, Verifying, WaitingForGame, Unpacking, Unpacked, NotUpdated}},
      {"every source failed and the player cancelled", {Fetching, Failed}},
      {"a bad archive", {Fetching, Verifying, WaitingForGame, Unpacking, Failed}},
      {"the game kept running", {Fetching, Verifying, WaitingForGame, Failed}},
      {"a cancel while fetching", {Fetching, Dropped}},
      {"a cancel after a fall-back",
       {Fetching, Verifying, WaitingForGame, Unpacking, FellBack, Dropped}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each life needs a fresh repair, because the previous one ended in a state that cannot be
    // left.
    TFileRepair repair;
    for (const TRepairState next : c.life) {
      SCOPED_TRACE(RepairStateName(next));
      // A refused move does not stop the loop, so later moves of the same life may be reported
      // too; the first report is the one to read.
      EXPECT_NO_THROW(repair.MoveTo(next));
    }
    EXPECT_EQ(repair.State(), c.life.back());
  }
}

TEST(FileRepair, AMoveTheLoopCannotMakeIsRefusedNamingBothStates) {
  struct TCase {
    // Must not be empty, since its last state is read for the expected message. Its moves must all
    // be allowed: they run outside the try block, so an exception there would end the test and
    // skip the remaining cases.
    std::vector<TRepairState> before;
    TRepairState wrong;
  };
  const TCase kCases[] = {
      // Nothing is unpacked that was not checked, nor put in place that was not unpacked.
      {{Fetching}, Unpacking},
      {{Fetching, Verifying}, Unpacking},
      {{Fetching, Verifying, WaitingForGame, Unpacking}, Committed},
      // Once its archive passed its check, a repair falls back only from its unpacking.
      {{Fetching, Verifying, WaitingForGame}, FellBack},
      // The ends are ends.
      {{Fetching, Verifying, WaitingForGame, Unpacking, Unpacked, Committed}, Dropped},
      {{Fetching, Dropped}, Fetching},
      {{Fetching, Failed}, Verifying},
      // A fall-back starts over from the first source: never straight to the swap.
      {{Fetching, FellBack}, WaitingForGame},
  };
  for (const TCase& c : kCases) {
    TFileRepair repair;
    for (const TRepairState next : c.before) repair.MoveTo(next);
    SCOPED_TRACE(std::string(RepairStateName(repair.State())) + " -> " + RepairStateName(c.wrong));
    try {
      repair.MoveTo(c.wrong);
      // Reached only when MoveTo did not throw. It records the failure without leaving the test,
      // so the state is still compared below.
      ADD_FAILURE() << "the move was taken";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(std::string(error.what()), std::string("A repair cannot go from ") +
                                               RepairStateName(c.before.back()) + " to " +
                                               RepairStateName(c.wrong));
    }
    // A refused move must leave the state as it was: after Fetching and Failed, a refused
    // Verifying still leaves the repair in Failed.
    EXPECT_EQ(repair.State(), c.before.back());
  }
}

}  // namespace
}  // namespace quor
