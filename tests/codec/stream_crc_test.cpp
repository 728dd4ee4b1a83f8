/*
 * Checks StreamCrc against zlib's own crc32 over the same bytes. The tests place a memory stream,
 * pass StreamCrc a byte count and a starting register, and finish the returned register with
 * Crc32Final before comparing. A count of zero means the whole stream; a larger one is read from
 * the current position, which must be restored afterwards, even when the stream ends too early.
 */
#include "codec/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "shell/stream.h"
#include "support/test_data.h"

namespace quor {
namespace {

using test::RandomBytes;

uint32_t ZlibCrc(std::string_view bytes) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A memory stream that records the largest read it was asked for.
class TRecordingStream final : public TStream {
 public:
  explicit TRecordingStream(std::string_view bytes) : inner_(bytes) {}
  size_t Read(void* buffer, size_t count) override {
    // Records the requested count, not the bytes returned, so a short read cannot hide a large
    // request.
    largest_read = std::max(largest_read, count);
    return inner_.Read(buffer, count);
  }
  void Write(const void* buffer, size_t count) override { inner_.Write(buffer, count); }
  int64_t Position() const override { return inner_.Position(); }
  void Seek(int64_t position) override { inner_.Seek(position); }
  int64_t Size() const override { return inner_.Size(); }
  void SetSize(int64_t size) override { inner_.SetSize(size); }

  size_t largest_read = 0;

 private:
  TMemoryStream inner_;
};

TEST(StreamCrc, ZeroCountCoversTheWholeStreamAndLeavesThePositionAtTheStart) {
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65536}, size_t{65537}, size_t{200000}}) {
    SCOPED_TRACE(size);
    const std::string bytes = RandomBytes(size, 7);
    TMemoryStream stream(bytes);
    // Starting in the middle shows that a zero count ignores the position: at size 200000 the
    // stream stands at 100000, yet the CRC covers everything and the position ends at 0.
    stream.Seek(static_cast<int64_t>(size / 2));
    EXPECT_EQ(Crc32Final(StreamCrc(stream, 0, kCrc32Start)), ZlibCrc(bytes));
    EXPECT_EQ(stream.Position(), 0);
  }
}

TEST(StreamCrc, PositiveCountCoversThatManyBytesFromThePositionAndRestoresIt) {
  const std::string bytes = RandomBytes(300000, 7);
  struct TCase {
    int64_t start;
    uint64_t count;
  };
  // The last case ends at 262345, inside the 300000 bytes, so no case here runs past the end.
  constexpr TCase kCases[] = {{0, 1}, {100, 9}, {5, 65536}, {1000, 65537}, {12345, 250000}};
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
    TMemoryStream stream(bytes);
    stream.Seek(c.start);
    const uint32_t crc = Crc32Final(StreamCrc(stream, c.count, kCrc32Start));
    EXPECT_EQ(crc, ZlibCrc(std::string_view(bytes).substr(static_cast<size_t>(c.start),
                                                          static_cast<size_t>(c.count))));
    EXPECT_EQ(stream.Position(), c.start);
  }
}

TEST(StreamCrc, RegisterCarriesAcrossCalls) {
  const std::string bytes = RandomBytes(100000, 7);
  TMemoryStream stream(bytes);
  uint32_t reg = StreamCrc(stream, 40000, kCrc32Start);
  // The first call put the position back to 0, so the second part has to be sought. The raw
  // register is passed on; Crc32Final is applied once, after both parts.
  stream.Seek(40000);
  reg = StreamCrc(stream, 60000, reg);
  EXPECT_EQ(Crc32Final(reg), ZlibCrc(bytes));
}

TEST(StreamCrc, ShortReadThrowsAndRestoresThePosition) {
  const std::string bytes = RandomBytes(70000, 7);
  struct TCase {
    int64_t start;
    uint64_t count;
  };
  // {69999, 2} finds one byte of two, and {70000, 1} starts at the very end and finds none.
  constexpr TCase kCases[] = {{0, 70001}, {69999, 2}, {100, 200000}, {70000, 1}};
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.start << "+" << c.count);
    TMemoryStream stream(bytes);
    stream.Seek(c.start);
    EXPECT_THROW(StreamCrc(stream, c.count, kCrc32Start), std::runtime_error);
    EXPECT_EQ(stream.Position(), c.start);
  }
}

TEST(StreamCrc, ReadsInBlocksOfAtMost64KiB) {
  const std::string bytes = RandomBytes(1 << 20, 7);
  TRecordingStream stream(bytes);
  EXPECT_EQ(Crc32Final(StreamCrc(stream, 0, kCrc32Start)), ZlibCrc(bytes));
  EXPECT_EQ(stream.largest_read, 65536u);
}

}  // namespace
}  // namespace quor
