/*
 * Compares every CRC-32 implementation the machine can run with zlib, over many lengths,
 * alignments and splits. The implementations share one signature: each takes the raw register and
 * returns the new one, so calls can be chained and even mixed. A checksum starts from kCrc32Start
 * and becomes the usual CRC value only through Crc32Final, which is applied once, after the last
 * piece. Random data comes from fixed seeds, so a failure repeats.
 */
#include "codec/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/crc32_table.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::RandomBytes;

using TUpdate = uint32_t (*)(uint32_t, const void*, size_t);

struct TImplementation {
  const char* name;
  TUpdate update;
};

// Crc32Update takes a signed count, the two others size_t; this wrapper gives all three the
// TUpdate signature.
uint32_t DispatchedUpdate(uint32_t reg, const void* data, size_t count) {
  return Crc32Update(reg, data, static_cast<int64_t>(count));
}

// Every implementation this machine can run; each must equal zlib on its own.
std::vector<TImplementation> Implementations() {
  std::vector<TImplementation> result{{"dispatched", DispatchedUpdate},
                                      {"table", detail::Crc32UpdateTable}};
  // The carry-less multiply version is listed only where the processor has the instructions, since
  // calling it elsewhere would crash. On other machines the tests cover just the first two.
  if (detail::Crc32HasClmul()) result.push_back({"clmul", detail::Crc32UpdateClmul});
  return result;
}

uint32_t ZlibCrc(const char* text, size_t count) {
  const auto* data = reinterpret_cast<const Bytef*>(text);
  // zlib returns its starting value for a null buffer, so a count of zero gives 0.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes a 32-bit length; feed large buffers in pieces.
  while (count > 0) {
    const auto piece = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    crc = crc32(crc, data, piece);
    data += piece;
    count -= piece;
  }
  return static_cast<uint32_t>(crc);
}

TEST(Crc32, TableIsTheReflectedPolynomialTable) {
  EXPECT_EQ(detail::kCrc32Tables[0][0], 0u);
  EXPECT_EQ(detail::kCrc32Tables[0][1], 0x77073096u);
  // Index 128 has only its top bit set: seven shifts bring that bit to the bottom and the eighth
  // drops it and XORs in the polynomial, so this entry is the polynomial itself.
  EXPECT_EQ(detail::kCrc32Tables[0][128], 0xEDB88320u);
  EXPECT_EQ(detail::kCrc32Tables[0][255], 0x2D02EF8Du);
}

TEST(Crc32, KnownCheckValues) {
  struct TCase {
    std::string_view text;
    uint32_t crc;
  };
  constexpr TCase kCases[] = {
      {"", 0},
      {"a", 0xE8B7BE43u},
      {"123456789", 0xCBF43926u},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const TImplementation& impl : Implementations()) {
    for (const TCase& c : kCases) {
      SCOPED_TRACE(testing::Message() << impl.name << " '" << c.text << "'");
      EXPECT_EQ(Crc32Final(impl.update(kCrc32Start, c.text.data(), c.text.size())), c.crc);
    }
  }
}

// Only the public function is tried, as the others take an unsigned count, where -1 would mean a
// huge length. INT64_MIN would catch code that negates the count, which overflows.
TEST(Crc32, NonPositiveCountLeavesTheRegisterUnchanged) {
  const char byte = 'x';
  for (const int64_t count : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    SCOPED_TRACE(count);
    EXPECT_EQ(Crc32Update(0x12345678u, &byte, count), 0x12345678u);
  }
}

TEST(Crc32, EqualsZlibForEveryLengthAndAlignment) {
  // The 64 spare bytes keep the longest read inside the buffer: offset 63 plus 5200 is 5263 of
  // 5264.
  const std::string bytes = RandomBytes(5200 + 64, 1);
  for (const TImplementation& impl : Implementations()) {
    SCOPED_TRACE(impl.name);
    // Every alignment for short lengths, where the fast path hands over to the tables.
    for (size_t length = 0; length <= 600; ++length) {
      for (size_t offset = 0; offset < 64; ++offset) {
        const char* data = bytes.data() + offset;
        ASSERT_EQ(Crc32Final(impl.update(kCrc32Start, data, length)), ZlibCrc(data, length))
            << "length " << length << " offset " << offset;
      }
    }
    for (size_t length = 601; length <= 5200; ++length) {
      // One alignment a length keeps the run short, and it still cycles through all 64: length 700
      // starts at offset 60.
      const char* data = bytes.data() + length % 64;
      ASSERT_EQ(Crc32Final(impl.update(kCrc32Start, data, length)), ZlibCrc(data, length))
          << "length " << length;
    }
  }
}

TEST(Crc32, EqualsZlibForLargeBuffers) {
  const std::string bytes = RandomBytes((3u << 20) + 64, 2);
  for (const TImplementation& impl : Implementations()) {
    // The 13 extra bytes leave a tail that is no multiple of 16 after the long stretch.
    for (const size_t length : {size_t{1} << 20, (size_t{1} << 20) + 13, size_t{3} << 20}) {
      for (const size_t offset : {size_t{0}, size_t{1}, size_t{15}, size_t{63}}) {
        SCOPED_TRACE(testing::Message()
                     << impl.name << " length " << length << " offset " << offset);
        const char* data = bytes.data() + offset;
        EXPECT_EQ(Crc32Final(impl.update(kCrc32Start, data, length)), ZlibCrc(data, length));
      }
    }
  }
}

TEST(Crc32, UpdateOverPiecesEqualsUpdateInOneCall) {
  const std::string bytes = RandomBytes(20000, 3);
  const uint32_t whole = ZlibCrc(bytes.data(), bytes.size());
  const std::vector<TImplementation> impls = Implementations();
  std::mt19937 random(4);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    uint32_t reg = kCrc32Start;
    size_t done = 0;
    while (done < bytes.size()) {
      // Pieces from empty to a few kilobytes, each through any of the implementations.
      const size_t piece = std::min<size_t>(bytes.size() - done, random() % 3000);
      // The register passes from one implementation to another in mid-stream, so each must leave
      // it in the same form. An empty piece must hand it on unchanged.
      reg = impls[random() % impls.size()].update(reg, bytes.data() + done, piece);
      done += piece;
    }
    ASSERT_EQ(Crc32Final(reg), whole);
  }
}

TEST(Crc32, FinalIsTheBitwiseNot) {
  EXPECT_EQ(Crc32Final(0xFFFFFFFFu), 0u);
  // 0x340BC6D9 is the register after "123456789", whose CRC is the value on the right.
  EXPECT_EQ(Crc32Final(0x340BC6D9u), 0xCBF43926u);
}

}  // namespace
}  // namespace quor
