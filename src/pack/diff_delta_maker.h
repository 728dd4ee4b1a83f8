#pragma once
// Making deltas of the difference form (see codec/diff_delta.h) with a suffix array of
// the older version: for each place of the newer one, the longest stretch of the older
// one that it starts (libdivsufsort sorts the suffixes; the search is ours), then runs
// that follow a stretch on through the bytes that differ as long as most of them still
// match (the way bsdiff matches, written here for windows and streamed sections).
//
// Files up to kDiffWholeBytes are matched whole, older against newer. Larger ones are
// matched piece by piece: the newer version in pieces of kDiffPieceBytes, each against a
// window of kDiffWindowBytes of the older one around where the last piece's matches
// pointed, so changes that keep the file's layout (data edited, inserted or removed in
// places) are found at any size; a window is sorted only for a piece that is not the
// older bytes unchanged. The cost, per job: the window and four bytes per window byte
// for its suffix array, plus the piece.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "shell/stream.h"

namespace quor {

inline constexpr int64_t kDiffWholeBytes = int64_t{512} << 20;
inline constexpr int64_t kDiffWindowBytes = int64_t{512} << 20;
inline constexpr int64_t kDiffPieceBytes = int64_t{32} << 20;

// A version to match against or from: bytes at any place of it.
class TVersionBytes {
 public:
  virtual ~TVersionBytes() = default;
  virtual int64_t Size() const = 0;
  // `count` bytes from `offset`, which lie within the version; valid until the next call.
  virtual std::span<const uint8_t> Read(int64_t offset, size_t count) = 0;
  // The same bytes copied into `into`, which they fill.
  virtual void ReadInto(int64_t offset, std::span<uint8_t> into);
};

// A version in memory.
class TVersionInMemory final : public TVersionBytes {
 public:
  explicit TVersionInMemory(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  std::span<const uint8_t> Read(int64_t offset, size_t count) override {
    return bytes_.subspan(static_cast<size_t>(offset), count);
  }

 private:
  std::span<const uint8_t> bytes_;
};

// A version in a file (a stream), read where asked into a buffer of its own.
class TVersionInStream final : public TVersionBytes {
 public:
  explicit TVersionInStream(TStream& stream) : stream_(stream), size_(stream.Size()) {}
  int64_t Size() const override { return size_; }
  std::span<const uint8_t> Read(int64_t offset, size_t count) override;
  void ReadInto(int64_t offset, std::span<uint8_t> into) override;

 private:
  TStream& stream_;
  int64_t size_;
  std::vector<uint8_t> buffer_;
};

// What making one delta cost.
struct TDiffMakeCost {
  int64_t SortedBytes = 0;  // older bytes whose suffixes were sorted (each window once)
  int64_t PeakBytes = 0;    // the most memory the matching held at once
};

// Where the sections go until the delta is put together (see TDiffDeltaWriter).
struct TDiffSections {
  TStream& Control;
  TStream& Difference;
  TStream& Fresh;
};

// Writes the difference-form delta that turns `base` into `target` to `output`, the
// sections compressed at zstd `level`; returns its size, or nullopt as soon as the
// sections alone pass `give_up_above` bytes (the delta would not be kept). Throws
// std::runtime_error when reading or writing fails, or a version is too large to sort.
std::optional<int64_t> MakeDiffDelta(TVersionBytes& base, TVersionBytes& target, int level,
                                     int64_t give_up_above, const TDiffSections& sections,
                                     TStream& output, TDiffMakeCost* cost = nullptr);

}  // namespace quor
