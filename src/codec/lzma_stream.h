#pragma once
// liblzma's coder state, released with the object.

#include <lzma.h>

namespace quor {

struct TLzmaStream {
  lzma_stream Stream = LZMA_STREAM_INIT;
  TLzmaStream() = default;
  TLzmaStream(const TLzmaStream&) = delete;
  TLzmaStream& operator=(const TLzmaStream&) = delete;
  ~TLzmaStream() { lzma_end(&Stream); }
};

}  // namespace quor
