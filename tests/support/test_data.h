#pragma once
// Bytes that stand in for game files and downloads, the same for the same seed, and their
// checksum as the updater computes it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor::test {

// Uniformly random bytes: compression cannot shrink them.
std::string RandomBytes(size_t size, unsigned seed);

// Mostly the letters a to c, with a random byte one time in seven: an archive of them is
// much smaller than they are.
std::string CompressibleBytes(size_t size, unsigned seed);

// The CRC-32 of the bytes, by the product's own implementation.
uint32_t Crc(std::string_view bytes);
// Rewrites the four bytes at `offset` so that the CRC-32 of `bytes` becomes `wanted`, as
// anyone can in microseconds (the CRC-32 is linear in every bit of its input).
void ForgeCrc(std::string& bytes, size_t offset, uint32_t wanted);

}  // namespace quor::test
