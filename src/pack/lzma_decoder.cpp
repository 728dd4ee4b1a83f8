#include "pack/lzma_decoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "pack/lzma_stream.h"

namespace quor {
namespace {

// The packer's dictionaries stay at or below 1.5 GiB; the decoder's memory follows the
// header, so this refuses a header that asks for more before anything is reserved.
constexpr uint64_t kMemoryLimit = uint64_t{1} << 31;

}  // namespace

std::vector<uint8_t> DecodeLzmaArchive(TStream& input, int64_t size) {
  if (size < 0) throw std::runtime_error("Negative archive content size");
  std::vector<uint8_t> content(static_cast<size_t>(size));
  TLzmaStream coder;
  lzma_stream* stream = &coder.Stream;
  if (lzma_alone_decoder(stream, kMemoryLimit) != LZMA_OK)
    throw std::runtime_error("Cannot start the LZMA decoder");

  constexpr size_t kBuffer = size_t{1} << 20;
  std::vector<uint8_t> in(kBuffer);
  stream->next_out = content.data();
  stream->avail_out = content.size();
  lzma_action action = LZMA_RUN;
  for (;;) {
    if (stream->avail_in == 0 && action == LZMA_RUN) {
      stream->next_in = in.data();
      stream->avail_in = input.Read(in.data(), in.size());
      if (stream->avail_in == 0) action = LZMA_FINISH;
    }
    const lzma_ret ret = lzma_code(stream, action);
    if (ret == LZMA_STREAM_END) break;
    // Output full and the decoder still going: the archive holds more than `size`.
    if (ret != LZMA_OK)
      throw std::runtime_error("The archive is damaged or not of the expected size (LZMA error " +
                               std::to_string(ret) + ")");
  }
  if (stream->avail_out != 0) throw std::runtime_error("The archive holds less than expected");
  return content;
}

}  // namespace quor
