#pragma once
// Writes the .lzma container the updater unpacks: 13-byte header (properties byte,
// dictionary size, unpacked size) followed by LZMA1 data without an end marker.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/stream.h"

namespace quor {

// Encodes archives one after another on one thread, keeping liblzma's coder and the
// buffers from one archive to the next. For a small file, setting the coder up (its
// match finder's tables take half a megabyte even at the smallest dictionary) costs more
// than encoding it. Every archive is byte for byte what a fresh encoder writes.
class TLzmaArchiveEncoder {
 public:
  TLzmaArchiveEncoder();
  ~TLzmaArchiveEncoder();
  TLzmaArchiveEncoder(const TLzmaArchiveEncoder&) = delete;
  TLzmaArchiveEncoder& operator=(const TLzmaArchiveEncoder&) = delete;

  // Encodes `size` bytes of `input` (from its position) into `output`. `preset` is 0..9
  // as for xz. Throws std::runtime_error on an encoder or stream failure; the encoder
  // may be used again after one.
  void Encode(TStream& input, int64_t size, TStream& output, uint32_t preset = 6);

 private:
  struct TState;
  std::unique_ptr<TState> state_;
};

// The same with an encoder of its own.
void EncodeLzmaArchive(TStream& input, int64_t size, TStream& output, uint32_t preset = 6);

// The archive of `bytes`, in memory.
std::string EncodeLzmaArchive(std::string_view bytes, uint32_t preset = 6);

}  // namespace quor
