/*
 * Exercises the delta format: a zstd frame made with the base file as its prefix, which a decoder
 * holding the same base turns back into the target. The first tests cover the file name, the
 * window size, round trips in various piece sizes and the decoder's own counters. The rest build
 * frames with zstd directly or alter good ones, feed them through ApplyDeltaInPieces and expect a
 * TDeltaError with one particular fault. Those altered frames depend on exact header offsets, so
 * assertions confirm the header's shape before a byte is changed.
 */
#include "codec/zstd_delta.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "support/delta_apply.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::ApplyDeltaInPieces;
using test::AsBytes;
using test::MakeDeltaOf;

// 2^26 bytes (64 MiB) is far above the targets built here, so the output limit plays no part
// unless a case passes a smaller one.
constexpr int64_t kRoomy = int64_t{1} << 26;

// `base` with a few edits spread through it, as a patched game file looks.
std::string Edited(std::string base, unsigned seed) {
  // Each patch overwrites as many bytes as it brings, so the size stays the same. For 5000 bytes
  // the edits land at 714, 1714, 2714 and 3714; 4714 + 300 would pass the end. A base no longer
  // than the patch comes back unchanged, an empty one included.
  const std::string patch = test::RandomBytes(300, seed);
  for (size_t at = base.size() / 7; at + patch.size() < base.size(); at += base.size() / 5)
    base.replace(at, patch.size(), patch);
  return base;
}

TEST(ZstdDelta, FileNameNamesTheBaseInEightUpperCaseDigits) {
  EXPECT_EQ(DeltaFileName("data\\maps\\town.pak", 0x1A2B3C4D),
            "data\\maps\\town.pak.1A2B3C4D.delta");
  // Short checksums are padded with zeros, so the suffix has a fixed width.
  EXPECT_EQ(DeltaFileName("a", 0xABC), "a.00000ABC.delta");
}

TEST(ZstdDelta, WindowReachesOverBaseAndTarget) {
  struct TCase {
    uint64_t base, target;
    int log;
  };
  // The log is the smallest whose power of two holds base and target together, but not less than
  // the minimum. 3 MiB + 1 MiB is exactly 2^22 and gives 22; 2^20 + 1 is one byte over 2^20 and
  // needs 21.
  constexpr TCase kCases[] = {
      {0, 0, kMinDeltaWindowLog},
      {1 << 19, 1 << 19, kMinDeltaWindowLog},
      {1 << 20, 1, 21},
      {3 << 20, 1 << 20, 22},
      {uint64_t{1} << 30, uint64_t{1} << 30, 31},
      {uint64_t{1} << 30, (uint64_t{1} << 30) + 1, 32},  // beyond any window: no delta
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.base << " + " << c.target);
    EXPECT_EQ(DeltaWindowLog(c.base, c.target), c.log);
  }
}

TEST(ZstdDelta, RoundTrips) {
  const std::string small = test::CompressibleBytes(5000, 1);
  // Random bytes hardly compress by themselves, so a delta of a few thousand bytes for a 4 MiB
  // target is possible only by copying from the base.
  const std::string large = test::RandomBytes(4 << 20, 2);
  // The second half first: every match reaches back most of the base.
  const std::string rotated = large.substr(large.size() / 2) + large.substr(0, large.size() / 2);
  struct TCase {
    const char* name;
    std::string base, target;
    size_t in_piece, out_piece;
    size_t most_delta;  // what shows that the base was used
  };
  // The limits follow from how much of the target is new. Swapped halves bring no new bytes and
  // must stay within 2000, while an empty base offers nothing to copy, so that case only has to be
  // no larger than its target.
  const TCase cases[] = {
      {"small, byte by byte", small, Edited(small, 3), 1, 1, 2000},
      {"a few MiB with edits", large, Edited(large, 4), 65536, 65536, 20000},
      {"a few MiB, halves swapped", large, rotated, 4096, 100000, 2000},
      {"empty base", "", small, 7, 1000, small.size()},
      {"empty target", small, "", 1, 1, 20},
      {"both empty", "", "", 1, 1, 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string delta = MakeDeltaOf(c.base, c.target);
    EXPECT_LE(delta.size(), c.most_delta);
    std::string result;
    ASSERT_NO_THROW(result =
                        ApplyDeltaInPieces(c.base, delta, static_cast<int64_t>(c.target.size()),
                                           c.in_piece, c.out_piece));
    // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of a failure message; the
    // size is printed instead.
    EXPECT_TRUE(result == c.target) << result.size() << " bytes";
  }
}

TEST(ZstdDelta, DecoderReportsTheStatedSizeAndWhatItGave) {
  const std::string base = test::CompressibleBytes(3000, 5);
  const std::string target = Edited(base, 6);
  const std::string delta = MakeDeltaOf(base, target);
  TDeltaDecoder decoder(AsBytes(base), kRoomy);
  EXPECT_EQ(decoder.ContentSize(), -1);
  // Ten bytes more than needed, so that Produced shows where the content ended and not merely that
  // the room was full.
  std::vector<uint8_t> room(target.size() + 10);
  // The header alone: the size is known, nothing given yet.
  TDeltaStep step = decoder.Decode(AsBytes(delta).first(4), room, false);
  EXPECT_EQ(step.Consumed, 4u);
  // Four bytes are just zstd's magic number. They are consumed, but the size still reads -1 until
  // more of the header arrives.
  EXPECT_EQ(decoder.ContentSize(), -1);
  step = decoder.Decode(AsBytes(delta).subspan(4), room, true);
  EXPECT_EQ(step.Consumed, delta.size() - 4);
  EXPECT_EQ(step.Produced, target.size());
  EXPECT_TRUE(decoder.Done());
  EXPECT_EQ(decoder.ContentSize(), static_cast<int64_t>(target.size()));
  EXPECT_EQ(decoder.Produced(), static_cast<int64_t>(target.size()));
  EXPECT_TRUE(std::string(room.begin(), room.begin() + static_cast<ptrdiff_t>(step.Produced)) ==
              target);
}

// Lets unique_ptr release the context even when a failed check throws halfway through Frame.
struct TFreeContext {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// The defaults give a frame the decoder accepts; a test switches off one property to provoke one
// fault.
struct TFrameShape {
  bool content_size = true;
  bool checksum = true;
  int window_log = 0;  // 0: zstd's choice
};

// A frame as another encoder might write it.
std::string Frame(std::string_view base, std::string_view target, TFrameShape shape) {
  const std::unique_ptr<ZSTD_CCtx, TFreeContext> context(ZSTD_createCCtx());
  ZSTD_CCtx* const c = context.get();
  // zstd returns its errors as size_t values. Unchecked, an error from ZSTD_compress2 would be
  // taken for a length and passed to resize.
  const auto check = [](size_t result) {
    if (ZSTD_isError(result)) throw std::logic_error(ZSTD_getErrorName(result));
    return result;
  };
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, shape.content_size ? 1 : 0));
  check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, shape.checksum ? 1 : 0));
  if (shape.window_log) check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, shape.window_log));
  // The prefix is referenced, not copied, and serves the next compression only, so `base` must
  // stay alive until ZSTD_compress2 returns.
  check(ZSTD_CCtx_refPrefix(c, base.data(), base.size()));
  // The bound is the worst case for one-call compression; the frame is then cut to the length
  // really written.
  std::string frame(ZSTD_compressBound(target.size()), '\0');
  frame.resize(check(ZSTD_compress2(c, frame.data(), frame.size(), target.data(), target.size())));
  return frame;
}

// The frame header descriptor and the byte after it (the window descriptor, or the
// content size of a single-segment frame).
constexpr size_t kDescriptor = 4;
constexpr size_t kAfterDescriptor = 5;
// When this descriptor bit is set the frame has no window descriptor, so the byte after it means
// something else.
constexpr uint8_t kSingleSegment = 0x20;

// Works on a copy, so one good frame can serve several cases; at() throws if the offset lies
// outside it.
std::string WithByte(std::string bytes, size_t at, uint8_t value) {
  bytes.at(at) = static_cast<char>(value);
  return bytes;
}

// XOR with a non-zero value is sure to change the byte, whatever it held.
std::string Flipped(std::string bytes, size_t at) {
  bytes.at(at) ^= 0x55;
  return bytes;
}

TEST(ZstdDelta, RefusesWhatItCannotTrust) {
  const std::string base = test::CompressibleBytes(100000, 7);
  const std::string target = Edited(base, 8);
  const std::string good = MakeDeltaOf(base, target);
  const std::string other_base = test::CompressibleBytes(100000, 9);

  // More content than the window: the header has a window descriptor to change.
  const std::string wide = test::CompressibleBytes(2 << 20, 10);
  // 2 MiB of content does not fit a window of 2^20 bytes, which keeps zstd from writing a
  // single-segment frame.
  const std::string windowed = Frame("", wide, {.window_log = 20});
  ASSERT_EQ(windowed[kDescriptor] & kSingleSegment, 0);
  // Exponent 21 (+10): 2^31, the largest accepted; 22: 2^32.
  const std::string window_31 = WithByte(windowed, kAfterDescriptor, 21 << 3);
  // A larger window leaves the content as it was, so this frame must still decode. It shows that
  // the 2^32 case below fails because of the bound and not because a byte was edited.
  ASSERT_EQ(ApplyDeltaInPieces("", window_31, kRoomy).size(), wide.size());

  // A single-segment frame of 200 bytes states its size in the byte after the descriptor.
  const std::string short_target = test::CompressibleBytes(200, 11);
  const std::string one_segment = Frame("", short_target, {});
  // The mask keeps the two bits for the width of the size field and the single-segment bit. With
  // the first two clear, the size takes one byte, which is enough for 200.
  ASSERT_EQ(static_cast<uint8_t>(one_segment[kDescriptor]) & 0xE0, kSingleSegment);
  ASSERT_EQ(static_cast<uint8_t>(one_segment[kAfterDescriptor]), 200);

  // The length is given because the zero bytes would otherwise end the string early. The literal
  // is split because "a" is a hexadecimal digit and would be read as part of the escape before it.
  const std::string skippable(
      "\x50\x2A\x4D\x18\x04\x00\x00\x00"
      "abcd",
      12);
  struct TCase {
    const char* name;
    std::string base;
    std::string delta;
    int64_t max_output;
    TDeltaFault fault;
  };
  const int64_t size = static_cast<int64_t>(target.size());
  // Each case spoils one thing. The stated sizes 100 and 250 lie on either side of the true 200,
  // size - 1 is one byte too little, and the flip at good.size() - 2 falls in the four-byte
  // checksum that ends the frame.
  const TCase cases[] = {
      {"not zstd at all", base, test::RandomBytes(100, 12), kRoomy, TDeltaFault::NotAFrame},
      {"a skippable frame", base, skippable, kRoomy, TDeltaFault::NotAFrame},
      {"size not stated", base, Frame(base, target, {.content_size = false}), kRoomy,
       TDeltaFault::NoContentSize},
      {"no checksum", base, Frame(base, target, {.checksum = false}), kRoomy,
       TDeltaFault::NoChecksum},
      {"states more than accepted", base, good, size - 1, TDeltaFault::TooLarge},
      {"window 2^32", "", WithByte(windowed, kAfterDescriptor, 22 << 3), kRoomy,
       TDeltaFault::WindowTooLarge},
      {"states less than it gives", "", WithByte(one_segment, kAfterDescriptor, 100), kRoomy,
       TDeltaFault::Damaged},
      {"states more than it gives", "", WithByte(one_segment, kAfterDescriptor, 250), kRoomy,
       TDeltaFault::Damaged},
      {"data damaged", base, Flipped(good, good.size() / 2), kRoomy, TDeltaFault::Damaged},
      {"checksum damaged", base, Flipped(good, good.size() - 2), kRoomy, TDeltaFault::Damaged},
      {"another base", other_base, good, kRoomy, TDeltaFault::Damaged},
      {"nothing", base, "", kRoomy, TDeltaFault::Truncated},
      {"ends inside the header", base, good.substr(0, 5), kRoomy, TDeltaFault::Truncated},
      {"cut in the middle", base, good.substr(0, good.size() / 2), kRoomy, TDeltaFault::Truncated},
      {"last byte missing", base, good.substr(0, good.size() - 1), kRoomy, TDeltaFault::Truncated},
      {"a byte after the frame", base, good + "x", kRoomy, TDeltaFault::TrailingBytes},
      {"a second frame", base, good + good, kRoomy, TDeltaFault::TrailingBytes},
  };
  struct TPieces {
    size_t in, out;
  };
  // The fault must not depend on how the data arrives: once in large pieces, once five bytes at a
  // time, which splits even the header.
  constexpr TPieces kPieces[] = {{1 << 20, 1 << 20}, {5, 777}};
  for (const TCase& c : cases) {
    for (const TPieces& pieces : kPieces) {
      SCOPED_TRACE(testing::Message() << c.name << ", pieces " << pieces.in << "/" << pieces.out);
      try {
        ApplyDeltaInPieces(c.base, c.delta, c.max_output, pieces.in, pieces.out);
        ADD_FAILURE() << "accepted";
      } catch (const TDeltaError& error) {
        // Only TDeltaError is caught; an exception of another type leaves the test body and fails
        // the test.
        EXPECT_EQ(error.Fault(), c.fault) << error.what();
        EXPECT_STRNE(error.what(), "");
      }
    }
  }
}

// A frame whose window byte says more than 2^31 is refused as such however it is fed: zstd
// itself would call it corrupt when the room for its whole content comes with it.
TEST(ZstdDelta, AWindowBeyondTheBoundIsRefusedAsSuchWhateverTheRoom) {
  const std::string delta(
      "\x28\xb5\x2f\xfd\x54\xae\x56\x00\xfb\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
      "\x00\x00\x00\x00\x00\x00\x00\x80\x00\x00\xb5\x2f\xfd\x24\x00\x00\x00\x00\x00\x08"
      "\x00\x00\x01\x00\x00\x00\x5c\x00\x00",
      49);
  struct TCase {
    size_t in_piece, out_piece;
  };
  // The first case offers all 49 bytes at once with 64 KiB of room; the others split the header
  // over several calls.
  for (const TCase c : {TCase{65536, 65536}, TCase{7, 333}, TCase{1, 1}}) {
    SCOPED_TRACE(std::to_string(c.in_piece) + " in, " + std::to_string(c.out_piece) + " out");
    try {
      ApplyDeltaInPieces("some base", delta, kRoomy, c.in_piece, c.out_piece);
      ADD_FAILURE() << "accepted";
    } catch (const TDeltaError& error) {
      EXPECT_EQ(error.Fault(), TDeltaFault::WindowTooLarge) << error.what();
    }
  }
}

}  // namespace
}  // namespace quor
