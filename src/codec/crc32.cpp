/*
 * Advances a CRC-32 register over a buffer, choosing between carry-less multiplication and tables
 * by processor; both routes take and return the same register, so pieces may be mixed freely.
 */
#include "codec/crc32.h"

#include "codec/crc32_table.h"

namespace quor {
namespace detail {

uint32_t Crc32UpdateTable(uint32_t reg, const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto& t = kCrc32Tables;
  while (count >= 8) {
    // Little-endian assembly of the words keeps this right on any host byte order.
    const uint32_t low = reg ^ (uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 |
                                uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24);
    // Each byte uses the table for the number of bytes after it; the 32-bit register reaches only
    // the first four.
    reg = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
    bytes += 8;
    count -= 8;
  }
  while (count-- > 0) reg = t[0][(reg ^ *bytes++) & 0xFF] ^ (reg >> 8);
  return reg;
}

}  // namespace detail

uint32_t Crc32Update(uint32_t reg, const void* data, int64_t count) {
  // Must precede the cast, which would turn -1 into a huge size.
  if (count <= 0) return reg;
  const auto size = static_cast<size_t>(count);
  static const bool has_clmul = detail::Crc32HasClmul();
  return has_clmul ? detail::Crc32UpdateClmul(reg, data, size)
                   : detail::Crc32UpdateTable(reg, data, size);
}

}  // namespace quor
