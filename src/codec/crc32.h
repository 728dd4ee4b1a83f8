#pragma once
// CRC-32 as in ZIP and zlib (reflected polynomial 0xEDB88320), bit-identical to zlib's
// crc32(). The register is passed from call to call: start it at kCrc32Start, feed every
// piece with Crc32Update or StreamCrc, and apply Crc32Final once at the very end.

#include <cstddef>
#include <cstdint>

#include "shell/stream.h"

namespace quor {

inline constexpr uint32_t kCrc32Start = 0xFFFFFFFFu;

// Continues the register over `count` bytes; a count of 0 or less leaves it unchanged.
uint32_t Crc32Update(uint32_t reg, const void* data, int64_t count);

// The checksum of a finished register (its bitwise NOT).
constexpr uint32_t Crc32Final(uint32_t reg) {
  return ~reg;
}

// Continues the register over `count` bytes read from the stream's position, then puts the
// position back where reading began. A count of 0 means the whole stream: the position is
// first set to 0 (and so ends there). Throws std::runtime_error on a short read, with the
// position restored all the same.
uint32_t StreamCrc(TStream& stream, uint64_t count, uint32_t reg);

namespace detail {

// The portable table implementation (slicing by 8).
uint32_t Crc32UpdateTable(uint32_t reg, const void* data, size_t count);

// Whether this processor has carry-less multiplication (and this build can use it).
bool Crc32HasClmul();

// The carry-less multiplication implementation; only valid when Crc32HasClmul().
uint32_t Crc32UpdateClmul(uint32_t reg, const void* data, size_t count);

}  // namespace detail
}  // namespace quor
