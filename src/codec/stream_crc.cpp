#include <algorithm>
#include <vector>

#include "codec/crc32.h"

namespace quor {
namespace {

// Puts the stream back where it was, also when the reading throws. On the normal path
// Restore() lets a failing seek throw; during unwinding it is the first error that counts.
class TPositionRestorer {
 public:
  explicit TPositionRestorer(TStream& stream) : stream_(stream), position_(stream.Position()) {}
  ~TPositionRestorer() {
    if (!armed_) return;
    try {
      stream_.Seek(position_);
    } catch (...) {
    }
  }
  TPositionRestorer(const TPositionRestorer&) = delete;
  TPositionRestorer& operator=(const TPositionRestorer&) = delete;

  void Restore() {
    armed_ = false;
    stream_.Seek(position_);
  }

 private:
  TStream& stream_;
  int64_t position_;
  bool armed_ = true;
};

}  // namespace

uint32_t StreamCrc(TStream& stream, uint64_t count, uint32_t reg) {
  constexpr uint64_t kBlockSize = 65536;
  if (count == 0) {
    stream.Seek(0);
    count = static_cast<uint64_t>(stream.Size());
  }
  TPositionRestorer restorer(stream);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, kBlockSize)));
  while (count != 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, buffer.size()));
    stream.ReadExact(buffer.data(), n);
    reg = Crc32Update(reg, buffer.data(), static_cast<int64_t>(n));
    count -= n;
  }
  restorer.Restore();
  return reg;
}

}  // namespace quor
