#pragma once
// Reads back a .lzma archive the packer wrote, in memory: the older versions of files
// that deltas start from are kept as their archives.

#include <cstdint>
#include <vector>

#include "shell/stream.h"

namespace quor {

// The content of the archive read from `input`'s position, which must unpack to exactly
// `size` bytes. Throws std::runtime_error when it does not (another size in the header,
// damaged data, a dictionary past what the packer writes) or reading fails.
std::vector<uint8_t> DecodeLzmaArchive(TStream& input, int64_t size);

}  // namespace quor
