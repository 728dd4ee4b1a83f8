#include "support/test_data.h"

#include <random>

#include "workers/crc32.h"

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

}  // namespace quor::test
