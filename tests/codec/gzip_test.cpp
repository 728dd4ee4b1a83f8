/*
 * Round-trips data through the gzip encoder and decoder, and feeds the decoder cut, altered,
 * foreign and oversized streams. The decoder takes compressed bytes through Feed in pieces of any
 * size and hands inflated ones to a callback; Finish must follow the last piece, since only then
 * can a missing end be told from a pause. Both report trouble by throwing TGzipError, which the
 * Inflate helper turns into a value to compare.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codec/gzip_decoder.h"
#include "codec/gzip_encoder.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::CompressibleBytes;
using test::RandomBytes;

// A view and not a copy: the text has to outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// What `compressed`, fed in pieces of `piece` bytes, inflates to within `most`; the fault
// when it is refused (by Feed or by Finish).
struct TInflated {
  // Also keeps what was delivered before a fault, which lets the bomb test measure it.
  std::string Out;
  std::optional<TGzipFault> Fault;
};

TInflated Inflate(const std::string& compressed, size_t piece = 4096,
                  int64_t most = int64_t{1} << 30) {
  TInflated result;
  TGzipDecoder decoder(most, [&](std::span<const uint8_t> bytes) {
    result.Out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  try {
    // An empty input never reaches Feed, so Finish alone has to refuse it. `piece` must not be 0,
    // or the loop would not advance.
    for (size_t at = 0; at < compressed.size(); at += piece)
      decoder.Feed(Bytes(std::string_view(compressed).substr(at, piece)));
    decoder.Finish();
  } catch (const TGzipError& error) {
    result.Fault = error.Fault();
  }
  // Holds after a refusal too: the count covers exactly the bytes given to the callback.
  EXPECT_EQ(decoder.Inflated(), static_cast<int64_t>(result.Out.size()));
  return result;
}

// zlib's own compress2(): a zlib stream, not gzip.
std::string ZlibStream(const std::string& bytes) {
  // `size` goes in as the room available and comes back as the length written, hence the resize
  // below.
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  EXPECT_EQ(
      compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uLong>(bytes.size()), 9),
      Z_OK);
  out.resize(size);
  return out;
}

TEST(Gzip, WhatIsCompressedInflatesBackInAnyPieces) {
  const std::string kInputs[] = {"", "<list/>", CompressibleBytes(3000000, 1),
                                 RandomBytes(300000, 2)};
  for (const std::string& input : kInputs) {
    const std::string compressed = GzipCompress(input);
    SCOPED_TRACE(input.size());
    for (const size_t piece : {size_t{1}, size_t{7}, size_t{65536}, compressed.size()}) {
      SCOPED_TRACE(piece);
      if (piece == 1 && input.size() > 100000) continue;  // byte by byte only where quick
      const TInflated inflated = Inflate(compressed, piece);
      EXPECT_FALSE(inflated.Fault);
      // A plain comparison, so that a mismatch does not print megabytes of data.
      EXPECT_TRUE(inflated.Out == input);
    }
  }
  // Far smaller than the list it holds, and the same bytes wherever it was made: no
  // date, no name, "unknown" for the system.
  const std::string list = CompressibleBytes(1000000, 3);
  const std::string compressed = GzipCompress(list);
  EXPECT_LT(compressed.size(), list.size() / 2);
  ASSERT_GE(compressed.size(), 10u);
  // The two gzip magic bytes, 8 for deflate and no flags, so no name field follows. The length is
  // given because the literal holds a zero byte. The next four bytes are the time, and byte 9 is
  // the system.
  EXPECT_EQ(compressed.substr(0, 4), std::string("\x1f\x8b\x08\x00", 4));
  EXPECT_EQ(compressed.substr(4, 4), std::string(4, '\0'));
  EXPECT_EQ(static_cast<unsigned char>(compressed[9]), 255);
}

TEST(Gzip, MembersOneAfterAnotherReadAsOne) {
  // At the end of the first member the decoder must check its trailer and then start afresh on the
  // second, wherever the pieces of 3 bytes happen to fall.
  const TInflated inflated = Inflate(GzipCompress("first, ") + GzipCompress("second"), 3);
  EXPECT_FALSE(inflated.Fault);
  EXPECT_EQ(inflated.Out, "first, second");
}

TEST(Gzip, RefusesWhatIsCutDamagedOrNotGzip) {
  const std::string text = CompressibleBytes(4000, 4);
  const std::string compressed = GzipCompress(text);
  // Cut anywhere, the stream is truncated: never taken for the whole.
  for (size_t cut = 0; cut < compressed.size(); ++cut) {
    SCOPED_TRACE(cut);
    const TInflated inflated = Inflate(compressed.substr(0, cut), 5);
    ASSERT_TRUE(inflated.Fault);
    EXPECT_EQ(*inflated.Fault, TGzipFault::Truncated);
  }
  std::string bad_crc = compressed;
  // A member ends with four bytes of CRC-32 and four of length, lowest byte first. Size - 6 lies
  // in the CRC; size - 2 is the third byte of the length, so the flip puts it off by 65536.
  bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 1);
  std::string bad_size = compressed;
  bad_size[bad_size.size() - 2] = static_cast<char>(bad_size[bad_size.size() - 2] ^ 1);
  struct TCase {
    const char* name;
    std::string body;
    TGzipFault fault;
  };
  // Zero padding after a member is refused just like other trailing bytes. Only the empty body is
  // Truncated, as nothing in it is wrong, merely absent.
  const TCase kCases[] = {
      {"plain text under a gzip label", "<patchlist></patchlist>", TGzipFault::Damaged},
      {"a zlib stream", ZlibStream(text), TGzipFault::Damaged},
      {"a wrong CRC-32", bad_crc, TGzipFault::Damaged},
      {"a wrong size", bad_size, TGzipFault::Damaged},
      {"something after the member", compressed + "trailing", TGzipFault::Damaged},
      {"zeros after the member", compressed + std::string(16, '\0'), TGzipFault::Damaged},
      {"no byte at all", "", TGzipFault::Truncated},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TInflated inflated = Inflate(c.body);
    ASSERT_TRUE(inflated.Fault);
    EXPECT_EQ(*inflated.Fault, c.fault);
  }
}

TEST(Gzip, ABombIsRefusedAtTheBoundWithoutInflatingFurther) {
  // 64 MiB of zeros in about 64 KiB; the bound is 4 MiB.
  const int64_t most = int64_t{4} << 20;
  const std::string bomb = GzipCompress(std::string(size_t{64} << 20, '\0'));
  // Keeps the input far below the bound, so the refusal can only come from the output's size.
  ASSERT_LT(bomb.size(), size_t{256} << 10);
  const TInflated inflated = Inflate(bomb, 65536, most);
  ASSERT_TRUE(inflated.Fault);
  EXPECT_EQ(*inflated.Fault, TGzipFault::TooLarge);
  // Nothing past the bound may reach the callback, not even from the piece that crosses it.
  EXPECT_LE(static_cast<int64_t>(inflated.Out.size()), most);
  // Exactly at the bound is no bomb.
  const std::string at_bound = GzipCompress(std::string(static_cast<size_t>(most), 'x'));
  const TInflated fits = Inflate(at_bound, 65536, most);
  EXPECT_FALSE(fits.Fault);
  EXPECT_EQ(static_cast<int64_t>(fits.Out.size()), most);
  // The bound is inclusive: 4194304 bytes pass with a bound of 4194304 and fail with 4194303.
  EXPECT_EQ(Inflate(at_bound, 65536, most - 1).Fault, TGzipFault::TooLarge);
}

}  // namespace
}  // namespace quor
