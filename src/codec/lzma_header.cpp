#include "codec/lzma_header.h"

#include <stdexcept>

namespace quor {
namespace {

uint64_t ReadLittleEndian(const unsigned char* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

TLzmaHeader ParseLzmaHeader(std::string_view bytes, bool empty_listed) {
  if (bytes.size() < 5) throw std::runtime_error("Incorrect stream size.");
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());

  TLzmaHeader header;
  const uint32_t properties = raw[0];
  header.Lc = properties % 9;
  header.Lp = properties / 9 % 5;
  header.Pb = properties / 45;
  header.DictSize = static_cast<uint32_t>(ReadLittleEndian(raw + 1, 4));
  // liblzma's LZMA1 decoder takes lc + lp up to 4 only; refusing the rest here keeps the
  // message the same as for any other property it cannot decode.
  if (properties > 224 || header.Lc + header.Lp > 4 || header.DictSize > INT32_MAX)
    throw std::runtime_error("Incorrect stream properties.");

  if (bytes.size() < kLzmaHeaderSize) throw std::runtime_error("Can't read stream size.");
  header.UnpackedSize = ReadLittleEndian(raw + 5, 8);
  // A size at or past 2^63 (other than "not given") has no signed form and no file is
  // that large; it is as unreadable as 0.
  if ((header.UnpackedSize == 0 && !empty_listed) ||
      (header.SizeGiven() && header.UnpackedSize > static_cast<uint64_t>(INT64_MAX)))
    throw std::runtime_error("Can't read stream size.");
  return header;
}

}  // namespace quor
