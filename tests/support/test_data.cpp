#include "support/test_data.h"

#include <array>
#include <random>
#include <stdexcept>

#include "codec/crc32.h"

namespace quor::test {

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string CompressibleBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() % 7 == 0 ? random() : 'a' + random() % 3);
  return bytes;
}

uint32_t Crc(std::string_view bytes) {
  return Crc32Final(Crc32Update(kCrc32Start, bytes.data(), static_cast<int64_t>(bytes.size())));
}

void ForgeCrc(std::string& bytes, size_t offset, uint32_t wanted) {
  const auto crc_with = [&](uint32_t patch) {
    // Low byte first: patch 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
      bytes[offset + static_cast<size_t>(i)] = static_cast<char>(patch >> (8 * i));
    return Crc(bytes);
  };
  // CRC(patch) = CRC(0) ^ L(patch) with L linear over GF(2): solve L(patch) = CRC(0) ^ wanted
  // by elimination over the images of the 32 single bits.
  const uint32_t base = crc_with(0);
  std::array<uint32_t, 32> image{};
  std::array<uint32_t, 32> input{};
  for (int bit = 0; bit < 32; ++bit) {
    input[static_cast<size_t>(bit)] = uint32_t{1} << bit;
    image[static_cast<size_t>(bit)] = crc_with(uint32_t{1} << bit) ^ base;
  }
  uint32_t target = base ^ wanted;
  uint32_t patch = 0;
  // Throughout, input[r] is the patch whose effect on the CRC is image[r], so each swap or XOR
  // must be done to both.
  for (int pivot_bit = 31, row = 0; pivot_bit >= 0; --pivot_bit) {
    size_t found = 32;
    for (size_t r = static_cast<size_t>(row); r < 32; ++r) {
      if (image[r] >> pivot_bit & 1) {
        found = r;
        break;
      }
    }
    // No remaining row has this bit, so `row` stays where it is for the next one.
    if (found == 32) continue;
    std::swap(image[found], image[static_cast<size_t>(row)]);
    std::swap(input[found], input[static_cast<size_t>(row)]);
    for (size_t r = 0; r < 32; ++r) {
      if (r != static_cast<size_t>(row) && (image[r] >> pivot_bit & 1)) {
        image[r] ^= image[static_cast<size_t>(row)];
        input[r] ^= input[static_cast<size_t>(row)];
      }
    }
    if (target >> pivot_bit & 1) {
      target ^= image[static_cast<size_t>(row)];
      patch ^= input[static_cast<size_t>(row)];
    }
    ++row;
  }
  // This call also leaves the final patch in `bytes`; until then they hold the last trial.
  if (crc_with(patch) != wanted) throw std::logic_error("no four bytes give that CRC-32");
}

}  // namespace quor::test
