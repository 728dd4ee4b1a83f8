/*
 * Keeps a byte stream in memory as a vector plus a position, and builds the looping reads of the
 * base class on the virtual Read. Seek and SetSize leave each other's value alone, so the position
 * may lie beyond the data: Read then gives 0, and Write fills the gap with zeros.
 */
#include "shell/stream.h"

#include <cstring>
#include <stdexcept>

namespace quor {

void TStream::ReadExact(void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const size_t got = Read(bytes, count);
    if (got == 0) throw std::runtime_error("Stream read error");
    bytes += got;
    count -= got;
  }
}

std::string TStream::ReadAll() {
  Seek(0);
  std::string result(static_cast<size_t>(Size()), '\0');
  size_t filled = 0;
  while (filled < result.size()) {
    const size_t got = Read(result.data() + filled, result.size() - filled);
    // A stream that ends before its reported size gives a shorter text, not an error or an endless
    // loop.
    if (got == 0) break;
    filled += got;
  }
  result.resize(filled);
  return result;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= Size()) return 0;
  const size_t available = static_cast<size_t>(Size() - position_);
  const size_t n = count < available ? count : available;
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  const size_t end = static_cast<size_t>(position_) + count;
  // With 3 bytes held and the position at 5, writing 2 bytes grows the data to 7.
  if (end > data_.size()) data_.resize(end);
  std::memcpy(data_.data() + position_, buffer, count);
  position_ = static_cast<int64_t>(end);
}

void TMemoryStream::Seek(int64_t position) {
  if (position < 0) throw std::runtime_error("Stream seek error");
  position_ = position;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw std::runtime_error("Stream size error");
  data_.resize(static_cast<size_t>(size));
}

}  // namespace quor
