#include "codec/lzma_encoder.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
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
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(static_cast<unsigned char>("quest loot "[i % 11]) ^ (i >> 12));
    const std::string archive = EncodeLzmaArchive(bytes);
    EXPECT_EQ(HeaderDictionary(archive), c.dictionary);
    EXPECT_EQ(DecodeAlone(archive, bytes.size()), bytes);
  }
}

}  // namespace
}  // namespace quor
