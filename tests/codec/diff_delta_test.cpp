/*
 * Builds deltas from lists of runs, applies them to a base and compares the result or the fault. A
 * run moves the position in the base, copies bytes from there unchanged, adds difference bytes to
 * the base bytes that follow, and then appends new bytes. The runs' numbers, the differences and
 * the new bytes travel in three separate sections behind a header. Sound deltas must give the
 * exact result; for the others the decoder must throw TDeltaError with the fault that fits.
 */
#include "codec/diff_delta.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/delta_apply.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::ApplyDiffDelta;
using test::TDiffRun;
using test::WriteDiffDelta;

// An output bound of 64 MiB, far above the results here, so that a refusal has some other cause.
constexpr int64_t kRoomy = int64_t{1} << 26;

// new - old, byte by byte.
std::string DifferencesOf(const std::string& newer, const std::string& older) {
  // The subtraction wraps modulo 256, and adding the old byte undoes it. For "5X78" against "5678"
  // the bytes are 0, 0x22, 0, 0. `older` must be at least as long as `newer`.
  std::string out(newer.size(), '\0');
  for (size_t i = 0; i < newer.size(); ++i)
    out[i] = static_cast<char>(static_cast<uint8_t>(newer[i]) - static_cast<uint8_t>(older[i]));
  return out;
}

// The checksum is written as eight upper-case hex digits. The two forms need different names so
// that both can lie beside the same file.
TEST(DiffDelta, FileNameIsItsOwnBesideTheZstdOne) {
  EXPECT_EQ(DiffDeltaFileName("data\\maps\\town.pak", 0x1A2B3C4D),
            "data\\maps\\town.pak.1A2B3C4D.diff.delta");
  EXPECT_NE(DiffDeltaFileName("a", 1), DeltaFileName("a", 1));
}

TEST(DiffDelta, RunsGiveSameDifferenceAndNewBytesWhereTheySay) {
  const std::string base = "0123456789abcdefghij";
  // Same "01234", then "5678" made "5X78", then new "NEW"; back to "ab" unchanged, then
  // jump ahead to "hij" and back again to "0".
  const std::string result = "012345X78NEWabhij0";
  // Each run is the move, the count of same bytes, the differences and the new bytes. The move
  // counts from where the last run left the base: the first ends at 5 + 4 = 9, as new bytes do not
  // advance it. The last goes from 20 back to 0.
  const std::vector<TDiffRun> runs = {
      {0, 5, DifferencesOf("5X78", "5678"), "NEW"},
      {1, 2, "", ""},  // from 9 past "9" to "ab"
      {5, 3, "", ""},  // from 12 to 17: "hij"
      {-20, 1, "", ""},
  };
  const std::string delta =
      WriteDiffDelta(static_cast<int64_t>(base.size()), static_cast<int64_t>(result.size()), runs);
  // With pieces of one or three bytes the decoder has to stop and resume in the middle of runs;
  // the result must not depend on that.
  for (const size_t piece : {size_t{1}, size_t{3}, size_t{65536}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(ApplyDiffDelta(base, delta, kRoomy, piece), result);
  }
}

TEST(DiffDelta, AnEmptyResultAndAnEmptyBaseWork) {
  EXPECT_EQ(ApplyDiffDelta("old", WriteDiffDelta(3, 0, {}), kRoomy), "");
  EXPECT_EQ(ApplyDiffDelta("", WriteDiffDelta(0, 3, {{0, 0, "", "new"}}), kRoomy), "new");
}

TEST(DiffDelta, TheDecodersMemoryIsBoundedWellUnderAPlayersBudget) {
  // Three sections' windows of at most 16 MiB and their buffers: about 50 MiB, whatever
  // the files; a small result's windows are as small as it is.
  const int64_t huge = int64_t{64} << 30;
  EXPECT_GE(DiffDecoderMemory(huge), 3 * (int64_t{1} << kMaxDiffWindowLog));
  EXPECT_LE(DiffDecoderMemory(huge), int64_t{64} << 20);
  EXPECT_LE(DiffDecoderMemory(100000), int64_t{4} << 20);
  EXPECT_EQ(DiffWindowLog(0), kMinDiffWindowLog);
  // The log is rounded up: 2^16 is 65536, too small for 100000, and 2^17 is 131072. A size of
  // exactly 2^17 stays at 17.
  EXPECT_EQ(DiffWindowLog(100000), 17);
  EXPECT_EQ(DiffWindowLog(int64_t{1} << 17), 17);
  EXPECT_EQ(DiffWindowLog(huge), kMaxDiffWindowLog);
}

TEST(DiffDelta, ASectionWithAWindowBeyondTheResultsIsRefused) {
  // Sections made for a result of 1 MiB (their frames stream out with its window), put in
  // a delta that states 1000 bytes.
  TMemoryStream control, difference, fresh, output;
  // The writer is used directly because it lets the stated sizes and the section contents
  // disagree. Here the run claims 1000 new bytes while 200000 are put in.
  TDiffDeltaWriter writer(3, 0, 1 << 20, control, difference, fresh);
  const std::string bytes = test::RandomBytes(200000, 8);
  writer.Run(0, 0, 0, 1000);
  writer.Fresh(test::AsBytes(bytes));
  writer.Finish(output);
  std::string delta(output.View());
  // The result's size sits in bytes 4 to 11, lowest byte first: 1000 is 0x3E8, so they become E8
  // 03 and six zeros. The sections keep the window made for 1 MiB.
  for (int i = 0; i < 8; ++i)
    delta[4 + static_cast<size_t>(i)] = static_cast<char>((uint64_t{1000} >> (8 * i)) & 0xFF);
  try {
    ApplyDiffDelta("", delta, kRoomy);
    ADD_FAILURE() << "accepted";
  } catch (const TDeltaError& error) {
    EXPECT_EQ(error.Fault(), TDeltaFault::WindowTooLarge) << error.what();
  }
}

// Hostile deltas: each is refused with its fault, never read past the base or given past
// the result.
TEST(DiffDelta, HostileDeltasAreRefusedWithTheirFault) {
  const std::string base = test::RandomBytes(1000, 3);
  const int64_t size = 100;
  // Copies 100 bytes from offset 10. It is shown to work first, so each refusal of a variant below
  // comes from the one thing changed in it.
  const std::string good = WriteDiffDelta(1000, size, {{10, 100, "", ""}});
  ASSERT_EQ(ApplyDiffDelta(base, good, kRoomy), base.substr(10, 100));

  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string huge_section = good;
  // The control section's size starts at byte 20, lowest byte first, so byte 27 is its highest:
  // the size becomes enormous yet stays positive as a signed number.
  huge_section[20 + 7] = '\x7F';  // the control section's size, past the file
  std::string trailing = good + "x";
  std::string cut = good.substr(0, good.size() - 3);
  std::string damaged = good;
  // One flipped bit leaves every length as it was, so only decoding the section can reveal it.
  damaged[good.size() - 2] = static_cast<char>(damaged[good.size() - 2] ^ 0x40);

  struct TCase {
    const char* what;
    std::string delta;
    int64_t max_output;
    TDeltaFault fault;
  };
  // Base 1000 and result 100 set the limits: 950 + 100 and 990 + 100 both pass the base's end, and
  // a move to 1001 is refused even though that run reads nothing from the base. Runs giving 101
  // bytes are Damaged, 99 Truncated. An empty run is refused although the next one fills the
  // result, and a run after a complete result counts as TrailingBytes.
  const TCase kCases[] = {
      {"another magic", bad_magic, kRoomy, TDeltaFault::NotAFrame},
      {"the zstd form", test::MakeDeltaOf(base, base.substr(0, 100)), kRoomy,
       TDeltaFault::NotAFrame},
      {"shorter than its header", good.substr(0, 20), kRoomy, TDeltaFault::Truncated},
      {"a result beyond the bound", good, size - 1, TDeltaFault::TooLarge},
      {"made from a base of another size", WriteDiffDelta(999, size, {{10, 100, "", ""}}), kRoomy,
       TDeltaFault::WrongBase},
      {"a section past the file", huge_section, kRoomy, TDeltaFault::Truncated},
      {"bytes after the sections", trailing, kRoomy, TDeltaFault::TrailingBytes},
      {"cut inside a section", cut, kRoomy, TDeltaFault::Truncated},
      {"a damaged section", damaged, kRoomy, TDeltaFault::Damaged},
      {"a move before the base", WriteDiffDelta(1000, size, {{-1, 100, "", ""}}), kRoomy,
       TDeltaFault::Damaged},
      {"a move past the base", WriteDiffDelta(1000, size, {{1001, 0, "", std::string(100, 'x')}}),
       kRoomy, TDeltaFault::Damaged},
      {"same bytes past the base's end", WriteDiffDelta(1000, size, {{950, 100, "", ""}}), kRoomy,
       TDeltaFault::Damaged},
      {"differences past the base's end",
       WriteDiffDelta(1000, size, {{990, 0, std::string(100, '\0'), ""}}), kRoomy,
       TDeltaFault::Damaged},
      {"runs giving more than the result", WriteDiffDelta(1000, size, {{0, 101, "", ""}}), kRoomy,
       TDeltaFault::Damaged},
      {"runs giving less than the result", WriteDiffDelta(1000, size, {{0, 99, "", ""}}), kRoomy,
       TDeltaFault::Truncated},
      {"an empty run", WriteDiffDelta(1000, size, {{5, 0, "", ""}, {0, 100, "", ""}}), kRoomy,
       TDeltaFault::Damaged},
      {"a run after the result", WriteDiffDelta(1000, size, {{0, 100, "", ""}, {0, 1, "", ""}}),
       kRoomy, TDeltaFault::TrailingBytes},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // Reaching ADD_FAILURE means the delta was accepted. An exception of another type is not
    // caught here and fails the test as well.
    try {
      ApplyDiffDelta(base, c.delta, c.max_output);
      ADD_FAILURE() << "accepted";
    } catch (const TDeltaError& error) {
      EXPECT_EQ(error.Fault(), c.fault) << error.what();
    }
  }
}

TEST(DiffDelta, SectionsHoldingMoreOrLessThanTheRunsUseAreRefused) {
  const std::string base(100, 'b');
  // The runs ask for 10 difference bytes; the section gives 5, or 20.
  struct TCase {
    const char* what;
    size_t given;
    TDeltaFault fault;
  };
  const TCase kCases[] = {{"fewer", 5, TDeltaFault::Damaged},
                          {"more", 20, TDeltaFault::TrailingBytes}};
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TMemoryStream control, difference, fresh, output;
    // A base of 100 bytes and a result of 10, all of it made from differences. Too few leave the
    // run unfilled and are Damaged; the surplus of 10 is found once the result is complete.
    TDiffDeltaWriter writer(3, 100, 10, control, difference, fresh);
    writer.Run(0, 0, 10, 0);
    const std::string bytes(c.given, '\1');
    writer.Difference(test::AsBytes(bytes));
    writer.Finish(output);
    try {
      ApplyDiffDelta(base, output.View(), kRoomy);
      ADD_FAILURE() << "accepted";
    } catch (const TDeltaError& error) {
      EXPECT_EQ(error.Fault(), c.fault) << error.what();
    }
  }
}

TEST(DiffDelta, ABaseThatShrinksWhileAppliedIsNeverReadPastItsEnd) {
  const std::string base = test::RandomBytes(200, 5);
  const std::string delta = WriteDiffDelta(200, 100, {{100, 100, "", ""}});
  TMemoryStream delta_stream(delta), base_stream(base);
  // The constructor sees a base of 200 bytes, the size the delta states, and accepts it. It stands
  // outside the try block, so a refusal here would fail the test.
  TDiffDeltaDecoder decoder(delta_stream, base_stream, kRoomy);
  // The run needs bytes 100 to 199, of which only those up to 149 are left. The decoder must
  // notice while copying and report WrongBase.
  base_stream.SetSize(150);
  std::vector<uint8_t> room(100);
  try {
    decoder.Decode(room);
    ADD_FAILURE() << "accepted";
  } catch (const TDeltaError& error) {
    EXPECT_EQ(error.Fault(), TDeltaFault::WrongBase);
  }
}

}  // namespace
}  // namespace quor
