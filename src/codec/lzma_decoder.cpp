#include "codec/lzma_decoder.h"

#include <algorithm>
#include <functional>
#include <new>

#include "codec/lzma_stream.h"

namespace quor {
namespace {

// The unpacking worker's texts, which the player may see.
constexpr const char* kBadProperties = "Incorrect stream properties.";
constexpr const char* kBadData = "Error in data stream.";

}  // namespace

struct TLzmaDecoder::TState {
  TLzmaStream Coder;
};

TLzmaDecoder::TLzmaDecoder(const TLzmaHeader& header, int64_t most)
    : state_(std::make_unique<TState>()) {
  lzma_options_lzma options{};
  options.lc = header.Lc;
  options.lp = header.Lp;
  options.pb = header.Pb;
  options.dict_size = header.DictSize;
  // Matches never reach back past the start of the output, so with a known size a larger
  // window is only memory.
  if (most < static_cast<int64_t>(options.dict_size))
    options.dict_size = static_cast<uint32_t>(std::max<int64_t>(most, 1));
  // The extended LZMA1 filter takes the header's size and holds the stream to it.
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = static_cast<uint32_t>(header.UnpackedSize);
  options.ext_size_high = static_cast<uint32_t>(header.UnpackedSize >> 32);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret result = lzma_raw_decoder(&state_->Coder.Stream, filters);
  if (result == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (result != LZMA_OK) throw TLzmaError(TLzmaFault::BadProperties, kBadProperties);
}

TLzmaDecoder::~TLzmaDecoder() = default;

TCodecStep TLzmaDecoder::Decode(std::span<const uint8_t> input, std::span<uint8_t> output,
                                bool input_ends) {
  TCodecStep step;
  if (done_) return step;
  if (damaged_) throw TLzmaError(TLzmaFault::Damaged, kBadData);
  lzma_stream& stream = state_->Coder.Stream;
  stream.next_in = input.data();
  stream.avail_in = input.size();
  stream.next_out = output.data();
  stream.avail_out = output.size();
  const lzma_ret result = lzma_code(&stream, input_ends ? LZMA_FINISH : LZMA_RUN);
  step.Consumed = input.size() - stream.avail_in;
  step.Produced = output.size() - stream.avail_out;
  consumed_ += static_cast<int64_t>(step.Consumed);
  if (result == LZMA_STREAM_END) {
    done_ = true;
    return step;
  }
  if (result == LZMA_MEM_ERROR) throw std::bad_alloc();
  // Anything else is a stream that is damaged or cut short (LZMA_BUF_ERROR: the data
  // ended and the decoder cannot go on). What came out before the fault is still given
  // out; the next call reports it.
  if (result != LZMA_OK) {
    damaged_ = true;
    if (step.Produced == 0) throw TLzmaError(TLzmaFault::Damaged, kBadData);
  }
  return step;
}

void DecodeLzmaArchive(TStream& input, int64_t size,
                       const std::function<void(std::span<const uint8_t>)>& sink) {
  if (size < 0) throw std::runtime_error("Negative archive content size");
  char header_bytes[kLzmaHeaderSize];
  const size_t header_size = input.Read(header_bytes, sizeof header_bytes);
  const TLzmaHeader header = ParseLzmaHeader({header_bytes, header_size}, size == 0);
  if (header.SizeGiven() && header.UnpackedSize != static_cast<uint64_t>(size))
    throw std::runtime_error("The archive is not of the expected size");
  TLzmaDecoder decoder(header, size);

  constexpr int64_t kBuffer = int64_t{1} << 20;
  std::vector<uint8_t> in(static_cast<size_t>(kBuffer));
  // One byte of room past the size shows a stream that goes on too far.
  std::vector<uint8_t> out(static_cast<size_t>(std::min<int64_t>(size, kBuffer)) + 1);
  std::span<const uint8_t> pending;
  bool input_ended = false;
  int64_t written = 0;
  while (!decoder.Done()) {
    if (pending.empty() && !input_ended) {
      const size_t got = input.Read(in.data(), in.size());
      pending = std::span<const uint8_t>(in.data(), got);
      input_ended = got == 0;
    }
    const int64_t left = size - written;
    const size_t room = left > 0 ? static_cast<size_t>(std::min<int64_t>(left, kBuffer)) : 1;
    const TCodecStep step =
        decoder.Decode(pending, std::span<uint8_t>(out.data(), room), input_ended);
    pending = pending.subspan(step.Consumed);
    if (written == size && step.Produced > 0) throw TLzmaError(TLzmaFault::Damaged, kBadData);
    written += static_cast<int64_t>(step.Produced);
    if (step.Produced > 0) sink(std::span<const uint8_t>(out.data(), step.Produced));
    if (input_ended && step.Consumed == 0 && step.Produced == 0 && !decoder.Done())
      throw TLzmaError(TLzmaFault::Damaged, kBadData);
  }
  if (written != size) throw std::runtime_error("The archive holds less than expected");
  if (!pending.empty() || input.Read(in.data(), 1) != 0)
    throw TLzmaError(TLzmaFault::Damaged, kBadData);
}

std::vector<uint8_t> DecodeLzmaArchive(TStream& input, int64_t size) {
  std::vector<uint8_t> content;
  if (size >= 0) content.reserve(static_cast<size_t>(size));
  DecodeLzmaArchive(input, size, [&](std::span<const uint8_t> bytes) {
    content.insert(content.end(), bytes.begin(), bytes.end());
  });
  return content;
}

}  // namespace quor
