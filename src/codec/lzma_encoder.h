#pragma once
// Writes the .lzma container the updater unpacks: 13-byte header (properties byte,
// dictionary size, unpacked size) followed by LZMA1 data without an end marker.

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/stream.h"

namespace quor {

// Encodes `size` bytes of `input` (from its position) into `output`. `preset` is 0..9 as
// for xz. Throws std::runtime_error on an encoder or stream failure.
void EncodeLzmaArchive(TStream& input, int64_t size, TStream& output, uint32_t preset = 6);

// The archive of `bytes`, in memory.
std::string EncodeLzmaArchive(std::string_view bytes, uint32_t preset = 6);

}  // namespace quor
