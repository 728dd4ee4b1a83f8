#include "codec/lzma_encoder.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace quor {
namespace {

uint32_t HeaderDictionary(const std::string& archive) {
  uint32_t dictionary = 0;
  for (size_t i = 0; i < 4; ++i)
    dictionary |= uint32_t{static_cast<uint8_t>(archive[1 + i])} << (8 * i);
  return dictionary;
}

// Decoded with liblzma's own reader of this container, not with ours.
std::string DecodeAlone(const std::string& archive, size_t size) {
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_decoder(&stream, UINT64_MAX), LZMA_OK);
  std::string out(size + 1, '\0');  // room for one byte too many
  stream.next_in = reinterpret_cast<const uint8_t*>(archive.data());
  stream.avail_in = archive.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  const lzma_ret result = lzma_code(&stream, LZMA_FINISH);
  EXPECT_EQ(result, LZMA_STREAM_END);
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  return out;
}

std::string GameBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(static_cast<unsigned char>("quest loot "[i % 11]) ^ (i >> 12));
  return bytes;
}

TEST(LzmaEncoder, DictionaryShrinksToTheFileAndTheArchiveStillDecodes) {
  struct Case {
    size_t size;
    uint32_t dictionary;
  };
  const Case cases[] = {
      {0, 4096},
      {100, 4096},
      {4096, 4096},
      {4097, 6144},
      {6145, 8192},
      {70000, 98304},
      {100000, 131072},
      {3u << 20, 3u << 20},
      {(3u << 20) + 1, 4u << 20},
      {20u << 20, 8u << 20},  // never above the preset's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string bytes = GameBytes(c.size);
    const std::string archive = EncodeLzmaArchive(bytes);
    EXPECT_EQ(HeaderDictionary(archive), c.dictionary);
    EXPECT_EQ(DecodeAlone(archive, bytes.size()), bytes);
  }
}

// A file whose bytes are much alike or not at all, a different one for every seed.
std::string FileBytes(size_t size, uint32_t seed, bool random) {
  std::string bytes = GameBytes(size);
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < bytes.size(); i += random ? 1 : 997) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

// Takes `room` bytes, then fails like a full disk.
class TFullStream final : public TStream {
 public:
  explicit TFullStream(size_t room) : room_(room) {}
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void*, size_t count) override {
    if (count > room_) throw std::runtime_error("disk full");
    room_ -= count;
  }
  int64_t Position() const override { return 0; }
  void Seek(int64_t) override {}
  int64_t Size() const override { return 0; }
  void SetSize(int64_t) override {}

 private:
  size_t room_;
};

// One encoder over files one after another, as a packer thread uses it: every archive is
// the one a fresh encoder writes, whether the dictionary, the preset or nothing changed
// since the last file, and after a file that failed half-way, reading or writing.
TEST(LzmaEncoder, AnEncoderUsedAgainWritesWhatAFreshOneWrites) {
  enum TFault { None, InputShort, OutputFull };
  struct Case {
    size_t size;
    uint32_t preset;
    bool random;
    TFault fault;
  };
  const Case cases[] = {
      {3000, 6, false, None},
      {3000, 6, false, None},
      {100, 6, true, None},
      {0, 6, false, None},
      {5000, 6, false, None},
      {70000, 6, true, None},
      {3u << 20, 6, false, None},
      {200, 6, false, None},
      {4096, 9, false, None},
      {4096, 0, true, None},
      {9000, 6, false, InputShort},
      {9000, 6, false, None},
      {3u << 20, 0, true, OutputFull},
      {3u << 20, 0, true, None},
      {2500, 6, false, None},
      {2500, 1, false, None},
  };
  TLzmaArchiveEncoder reused;
  for (uint32_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(i);
    const std::string bytes = FileBytes(c.size, i, c.random);
    const auto size = static_cast<int64_t>(c.size);
    if (c.fault == InputShort) {
      TMemoryStream input(std::string_view(bytes).substr(0, c.size / 2));
      TMemoryStream output;
      EXPECT_THROW(reused.Encode(input, size, output, c.preset), std::runtime_error);
    } else if (c.fault == OutputFull) {
      // Fails on the first full buffer, with input taken in but not yet encoded.
      TMemoryStream input(bytes);
      TFullStream output(1000);
      EXPECT_THROW(reused.Encode(input, size, output, c.preset), std::runtime_error);
    } else {
      TMemoryStream input(bytes);
      TMemoryStream output;
      reused.Encode(input, size, output, c.preset);
      ASSERT_EQ(output.View(), EncodeLzmaArchive(bytes, c.preset));
      EXPECT_EQ(DecodeAlone(std::string(output.View()), bytes.size()), bytes);
    }
  }
}

}  // namespace
}  // namespace quor
