// The ".lzma" header: a header that reads holds properties the decoder takes and a size
// that is either "not given" or a positive signed 64-bit number, and says exactly what its
// thirteen bytes say.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "codec/lzma_header.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quor::TLzmaHeader header;
  try {
    header = quor::ParseLzmaHeader(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
    return 0;
  }
  QUOR_FUZZ_CHECK(size >= quor::kLzmaHeaderSize);
  QUOR_FUZZ_CHECK(header.Lc + header.Lp <= 4 && header.Pb <= 4);
  QUOR_FUZZ_CHECK(header.DictSize <= INT32_MAX);
  QUOR_FUZZ_CHECK(!header.SizeGiven() ||
                  (header.UnpackedSize >= 1 && header.UnpackedSize <= uint64_t{INT64_MAX}));
  QUOR_FUZZ_CHECK(data[0] == header.Lc + 9 * (header.Lp + 5 * header.Pb));
  uint32_t dict = 0;
  uint64_t unpacked = 0;
  for (int i = 3; i >= 0; --i) dict = dict << 8 | data[1 + i];
  for (int i = 7; i >= 0; --i) unpacked = unpacked << 8 | data[5 + i];
  QUOR_FUZZ_CHECK(dict == header.DictSize && unpacked == header.UnpackedSize);
  return 0;
}
