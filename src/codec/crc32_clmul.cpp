// CRC-32 by folding with carry-less multiplication (PCLMULQDQ).
//
// In the reflected bit order of this CRC, sixteen little-endian bytes loaded into a 128-bit
// register hold a polynomial whose bit i is the coefficient of x^(127-i): the low 64-bit
// half H carries the high-degree terms, the high half L the low ones, X = H*x^64 + L.
// Multiplying two such 64-bit halves carry-lessly gives their product times x in the same
// 128-bit order. So moving X forward by D bits,
//   X * x^D = H * x^(D+64) + L * x^D  ==  H * (x^(D+63) mod P) * x + L * (x^(D-1) mod P) * x,
// is two multiplications by constants, and the result is again a 128-bit value congruent
// to the data seen so far. At the end the folded 128 bits and the remaining tail are fed
// through the table code, which does the final reduction exactly.
//
// Only this file's functions use the instructions, through function-level target
// attributes: the program must still run on processors without them.

#include "codec/crc32.h"

#if defined(__GNUC__) && defined(__x86_64__)
#define QUOR_CRC32_CLMUL 1
#include <immintrin.h>
#else
#define QUOR_CRC32_CLMUL 0
#endif

namespace quor::detail {

#if QUOR_CRC32_CLMUL
namespace {

// The polynomial in normal bit order, without its x^32 term.
constexpr uint32_t kNormalPolynomial = 0x04C11DB7u;

constexpr uint32_t XPowerModP(unsigned power) {
  uint32_t remainder = 1;
  for (unsigned i = 0; i < power; ++i) {
    const bool carry = (remainder & 0x80000000u) != 0;
    remainder <<= 1;
    if (carry) remainder ^= kNormalPolynomial;
  }
  return remainder;
}

// A polynomial of degree below 32 as a reflected 64-bit multiplier (x^i at bit 63-i).
constexpr uint64_t Reflect64(uint32_t polynomial) {
  uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i) {
    if (polynomial & (1u << i)) reflected |= uint64_t{1} << (63 - i);
  }
  return reflected;
}

struct TFoldConstants {
  uint64_t for_high_degree_half;
  uint64_t for_low_degree_half;
};

constexpr TFoldConstants FoldConstants(unsigned distance_bits) {
  return {Reflect64(XPowerModP(distance_bits + 63)), Reflect64(XPowerModP(distance_bits - 1))};
}

constexpr TFoldConstants kFold128 = FoldConstants(128);
constexpr TFoldConstants kFold512 = FoldConstants(512);

#define QUOR_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

QUOR_CLMUL_TARGET inline __m128i MakeConstants(const TFoldConstants& k) {
  return _mm_set_epi64x(static_cast<long long>(k.for_low_degree_half),
                        static_cast<long long>(k.for_high_degree_half));
}

QUOR_CLMUL_TARGET inline __m128i Load(const uint8_t* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// X * x^D mod P as a 128-bit value, for the D the constants were made for.
QUOR_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, constants, 0x00),
                       _mm_clmulepi64_si128(x, constants, 0x11));
}

QUOR_CLMUL_TARGET uint32_t UpdateClmul(uint32_t reg, const uint8_t* bytes, size_t count) {
  constexpr size_t kGroup = 64;
  // Below a few groups the setup costs more than the tables do.
  if (count < 2 * kGroup) return Crc32UpdateTable(reg, bytes, count);

  const __m128i fold128 = MakeConstants(kFold128);
  const __m128i fold512 = MakeConstants(kFold512);
  // Four independent lanes, each 64 bytes apart, keep the multiplier busy.
  __m128i lane0 = Load(bytes);
  __m128i lane1 = Load(bytes + 16);
  __m128i lane2 = Load(bytes + 32);
  __m128i lane3 = Load(bytes + 48);
  // A register carried in is the same as those bits added to the first 32 data bits.
  lane0 = _mm_xor_si128(lane0, _mm_cvtsi32_si128(static_cast<int>(reg)));
  bytes += kGroup;
  count -= kGroup;
  while (count >= kGroup) {
    lane0 = _mm_xor_si128(Fold(lane0, fold512), Load(bytes));
    lane1 = _mm_xor_si128(Fold(lane1, fold512), Load(bytes + 16));
    lane2 = _mm_xor_si128(Fold(lane2, fold512), Load(bytes + 32));
    lane3 = _mm_xor_si128(Fold(lane3, fold512), Load(bytes + 48));
    bytes += kGroup;
    count -= kGroup;
  }
  __m128i folded = _mm_xor_si128(Fold(lane0, fold128), lane1);
  folded = _mm_xor_si128(Fold(folded, fold128), lane2);
  folded = _mm_xor_si128(Fold(folded, fold128), lane3);
  while (count >= 16) {
    folded = _mm_xor_si128(Fold(folded, fold128), Load(bytes));
    bytes += 16;
    count -= 16;
  }

  // The table code over these 16 bytes from a zero register reduces them modulo P, and
  // then carries on over the tail.
  alignas(16) uint8_t remainder_bytes[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(remainder_bytes), folded);
  reg = Crc32UpdateTable(0, remainder_bytes, sizeof remainder_bytes);
  return Crc32UpdateTable(reg, bytes, count);
}

}  // namespace
#endif

bool Crc32HasClmul() {
#if QUOR_CRC32_CLMUL
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

uint32_t Crc32UpdateClmul(uint32_t reg, const void* data, size_t count) {
#if QUOR_CRC32_CLMUL
  return UpdateClmul(reg, static_cast<const uint8_t*>(data), count);
#else
  return Crc32UpdateTable(reg, data, count);
#endif
}

}  // namespace quor::detail
