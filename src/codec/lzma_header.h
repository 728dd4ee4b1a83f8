#pragma once
// The 13-byte header of a ".lzma" archive (the legacy container of xz-utils and the LZMA
// SDK): properties byte (lc + 9 * (lp + 5 * pb)), dictionary size (32-bit LE), unpacked
// size (64-bit LE; all bits set when the data ends with an end marker instead).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quor {

inline constexpr size_t kLzmaHeaderSize = 13;
// The size field's value when the data ends with an end marker instead.
inline constexpr uint64_t kLzmaSizeNotGiven = UINT64_MAX;

struct TLzmaHeader {
  uint32_t Lc = 0;
  uint32_t Lp = 0;
  uint32_t Pb = 0;
  uint32_t DictSize = 0;
  uint64_t UnpackedSize = 0;

  bool SizeGiven() const { return UnpackedSize != kLzmaSizeNotGiven; }
};

// Reads the header from the first bytes of an archive (`bytes` may be longer). Throws
// std::runtime_error with the worker's messages:
//   "Incorrect stream size."       fewer than 5 bytes
//   "Incorrect stream properties." properties byte above 224, lc + lp above 4 (liblzma's
//                                  LZMA1 decoder takes no more), or a dictionary size of
//                                  2^31 or more
//   "Can't read stream size."      the bytes end inside the size field, or the size is 0
//                                  (unless `empty_listed`) or beyond 2^63 (other than
//                                  "not given")
// A header that reads has UnpackedSize either kLzmaSizeNotGiven or in 1..INT64_MAX; with
// `empty_listed` (the list says the file is empty, so its archive's header gives 0) also 0.
TLzmaHeader ParseLzmaHeader(std::string_view bytes, bool empty_listed = false);

}  // namespace quor
