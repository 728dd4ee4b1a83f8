#pragma once
// Decoding the LZMA1 data of a ".lzma" archive, in pieces as it arrives. Everything of
// liblzma stays behind this header.
//
// The decoder holds the data to the header's size: with a size given the stream must end
// exactly there, either where the range coder finishes or with an end marker right after
// the last byte (encoders write the marker with or without a known size). That catches a
// stream that disagrees with its header: an end marker too early, or data going on past
// the size. Without a size the end marker is required.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/codec_step.h"
#include "codec/lzma_header.h"
#include "shell/fault_error.h"
#include "shell/stream.h"

namespace quor {

// Why LZMA data was refused.
enum class TLzmaFault {
  BadProperties,  // the header's properties are ones the decoder cannot take
  Damaged,        // the data is corrupt, ends too early, or goes on past the header's size
};

using TLzmaError = TFaultError<TLzmaFault>;

class TLzmaDecoder {
 public:
  // For the data that follows `header`. `most` is the most the output may hold (the
  // header's size, or the list's): a window larger than that would only be memory, so a
  // small file in a 64 MiB-dictionary archive does not cost 64 MiB. Throws TLzmaError
  // (BadProperties), or std::bad_alloc when the window cannot be had.
  TLzmaDecoder(const TLzmaHeader& header, int64_t most);
  ~TLzmaDecoder();
  TLzmaDecoder(const TLzmaDecoder&) = delete;
  TLzmaDecoder& operator=(const TLzmaDecoder&) = delete;

  // Takes what it can of `input` and fills what it can of `output`. `input_ends`: `input`
  // is the rest of the data. Throws TLzmaError (Damaged) for data that is corrupt or cut
  // short, std::bad_alloc when memory runs out; the decoder is spent then. The bytes
  // decoded before a fault are given out first: the call that finds it returns them, and
  // the next one throws.
  TCodecStep Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool input_ends);

  // True once the stream has ended (every byte it holds has been given out).
  bool Done() const { return done_; }
  // The data's bytes taken so far (the header not counted).
  int64_t Consumed() const { return consumed_; }

 private:
  struct TState;
  std::unique_ptr<TState> state_;
  int64_t consumed_ = 0;
  bool done_ = false;
  bool damaged_ = false;
};

// The content of the archive read from `input`'s position (header and data), which must
// unpack to exactly `size` bytes with nothing after its stream. Throws std::runtime_error
// (TLzmaError for the data) when it does not, or when reading fails.
std::vector<uint8_t> DecodeLzmaArchive(TStream& input, int64_t size);
// The same, given to `sink` in pieces as it is decoded, so that no more than a buffer of it
// is held at once.
void DecodeLzmaArchive(TStream& input, int64_t size,
                       const std::function<void(std::span<const uint8_t>)>& sink);

}  // namespace quor
