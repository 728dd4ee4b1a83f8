/*
 * Packs sample bytes with the project's LZMA encoder and unpacks them in two ways: a whole archive
 * in one call, and a stream driven step by step. The caller states the unpacked size in both
 * cases. The one-call form parses the header itself, while the step-by-step decoder is given a
 * parsed header and must be fed from the byte after it.
 */
#include "codec/lzma_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/lzma_encoder.h"

namespace quor {
namespace {

// An 11-letter pattern that changes every 1024 bytes, so it packs well without being one endless
// repeat: byte 1024 is 'u' XOR 1, which is 't'.
std::string Sample(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(static_cast<unsigned char>("guild hall "[i % 11]) ^ (i >> 10));
  return bytes;
}

std::string Decoded(const std::string& archive, int64_t size) {
  TMemoryStream input(archive);
  const std::vector<uint8_t> content = DecodeLzmaArchive(input, size);
  return std::string(content.begin(), content.end());
}

TEST(DecodeLzmaArchive, GivesBackWhatThePackerWroteAndRefusesAnythingElse) {
  const std::string bytes = Sample(300000);
  const std::string archive = EncodeLzmaArchive(bytes);
  EXPECT_EQ(Decoded(archive, static_cast<int64_t>(bytes.size())), bytes);
  EXPECT_EQ(Decoded(EncodeLzmaArchive(""), 0), "");

  std::string damaged = archive;
  // The middle byte lies well past the header, so the fault is in the packed data.
  damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
  struct TCase {
    const char* name;
    std::string archive;
    int64_t size;
  };
  // The size asked for must equal the header's, and the stream must end exactly where the archive
  // does. Four bytes end before the header's dictionary size is complete.
  const TCase kCases[] = {
      {"another size than the header's", archive, static_cast<int64_t>(bytes.size()) - 1},
      {"bytes after the stream", archive + "junk", static_cast<int64_t>(bytes.size())},
      {"cut short", archive.substr(0, archive.size() - 100), static_cast<int64_t>(bytes.size())},
      {"damaged data", damaged, static_cast<int64_t>(bytes.size())},
      {"no header", archive.substr(0, 4), static_cast<int64_t>(bytes.size())},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(Decoded(c.archive, c.size), std::runtime_error);
  }
}

TEST(LzmaDecoder, DecodesInPiecesOfAnySizeToTheSameEnd) {
  const std::string bytes = Sample(200000);
  const std::string archive = EncodeLzmaArchive(bytes);
  const TLzmaHeader header = ParseLzmaHeader(archive);
  for (const size_t piece : {size_t{1}, size_t{7}, size_t{4096}, archive.size()}) {
    SCOPED_TRACE(piece);
    TLzmaDecoder decoder(header, static_cast<int64_t>(bytes.size()));
    std::string out;
    size_t at = kLzmaHeaderSize;
    // Input and output share the piece size, so at 1 the decoder has to stop and resume at every
    // byte on both sides.
    std::vector<uint8_t> room(piece);
    while (!decoder.Done()) {
      const size_t take = std::min(piece, archive.size() - at);
      const auto* data = reinterpret_cast<const uint8_t*>(archive.data() + at);
      // `take` may be 0 once the input is used up, as output can still be pending. The last
      // argument tells the decoder that no input follows this piece.
      const TCodecStep step = decoder.Decode({data, take}, room, at + take == archive.size());
      // A step may use less than it was offered; the rest is offered again in the next round.
      at += step.Consumed;
      out.append(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.Produced));
      ASSERT_LE(out.size(), bytes.size());
    }
    EXPECT_EQ(out, bytes);
    EXPECT_EQ(decoder.Consumed(), static_cast<int64_t>(archive.size() - kLzmaHeaderSize));
  }
}

}  // namespace
}  // namespace quor
