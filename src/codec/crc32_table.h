#pragma once
// Lookup tables of the reflected CRC-32 polynomial, built at compile time.
// kCrc32Tables[0] is the classic byte table (entry 1 is 0x77073096); table k advances a
// byte that is followed by k more bytes, which lets the loop take eight bytes per step.

#include <array>
#include <cstdint>

namespace quor::detail {

inline constexpr uint32_t kCrc32Polynomial = 0xEDB88320u;

using TCrc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr TCrc32Tables MakeCrc32Tables() {
  TCrc32Tables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t reg = byte;
    for (int bit = 0; bit < 8; ++bit) reg = (reg >> 1) ^ ((reg & 1u) ? kCrc32Polynomial : 0u);
    tables[0][byte] = reg;
  }
  for (size_t k = 1; k < tables.size(); ++k) {
    for (size_t byte = 0; byte < 256; ++byte) {
      const uint32_t previous = tables[k - 1][byte];
      tables[k][byte] = (previous >> 8) ^ tables[0][previous & 0xFFu];
    }
  }
  return tables;
}

inline constexpr TCrc32Tables kCrc32Tables = MakeCrc32Tables();

static_assert(kCrc32Tables[0][1] == 0x77073096u);

}  // namespace quor::detail
