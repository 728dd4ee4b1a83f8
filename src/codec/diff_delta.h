#pragma once
// Deltas of the difference form: the new file as runs over the old one (the base), each
// run a stretch of difference bytes added to the base's bytes at a place the delta names,
// then a stretch of new bytes. Code that moved by a few bytes changes every address after
// it; over the moved code those differences are a few small values among zeros, which
// compress far better than the changed bytes themselves.
//
// File (integers little-endian):
//   0   4  magic "QDF1"
//   4   8  the result's size
//   12  8  the base's size
//   20  8  compressed size of the control section
//   28  8  compressed size of the difference section
//   36  8  compressed size of the new-bytes section
//   44     the three sections in that order, each exactly one zstd frame; nothing after
// The control section holds one record per run, four LEB128 numbers each: the move of
// the base position (zigzag-signed), the count of bytes the same as the base's, the
// count of difference bytes, the count of new bytes. A run first moves the base
// position, then gives the base's bytes there as they are, then base[position + i] +
// difference[i] (modulo 256) for each difference byte (the position moving along over
// both), then the new bytes as they are. The runs together give exactly the result's
// size; every run gives at least one byte and never reads outside the base. (Long
// stretches the same as the base cost a record, not a difference byte each: a file of
// many GiB changed in a few places is a few runs.)
//
// Applying reads the base where the runs say and writes the result in order, so its
// memory is bounded (DiffDecoderMemory) whatever the sizes of base and result: each
// section's window is at most DiffWindowLog(the result's size), never more than
// 2^kMaxDiffWindowLog (no section holds more than the result's size that a window could
// use), and the rest is fixed buffers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec/zstd_delta.h"
#include "shell/stream.h"

namespace quor {

inline constexpr char kDiffDeltaMagic[4] = {'Q', 'D', 'F', '1'};
inline constexpr size_t kDiffDeltaHeaderSize = 44;
// The largest window of a section's frame; the decoder refuses a larger one.
inline constexpr int kMaxDiffWindowLog = 24;
inline constexpr int kMinDiffWindowLog = 10;

// The window of the sections of a delta whose result has `result_size` bytes: the
// result's size rounded up to a power of two, within kMinDiffWindowLog..kMaxDiffWindowLog.
int DiffWindowLog(int64_t result_size);

// "data\a.pak" and 0x1A2B3C4D -> "data\a.pak.1A2B3C4D.diff.delta": a name of its own, so
// that an updater that knows only zstd deltas, and takes the list's element for one,
// asks for a file that is not there and falls back to the archive.
inline constexpr char kDiffDeltaSuffix[] = ".diff.delta";
std::string DiffDeltaFileName(const std::string& file_name, uint32_t base_crc);

// The most memory one decoder of a delta with a result of `result_size` bytes holds,
// whatever the delta says (it refuses what would take more): what a player's budget of
// deltas applied at once counts for it. About 50 MiB at most, whatever the size.
int64_t DiffDecoderMemory(int64_t result_size);

// Applies a delta of the difference form. It reads the delta from `delta` (its whole
// size, from position 0) and the base from `base`, both moved about freely, and gives
// the result in order. Every refusal throws TDeltaError, after which the decoder is
// spent: NotAFrame (not this form), TooLarge (a result beyond `max_output`), WrongBase
// (the base is not the size the delta was made from), WindowTooLarge, Damaged (a section
// zstd refuses, a run that leaves the base or passes the result's size, an empty run,
// control numbers that do not read), Truncated (a section ends early, or the file is
// shorter than its sections), TrailingBytes (a section or the file goes on after its
// content).
class TDiffDeltaDecoder {
 public:
  TDiffDeltaDecoder(TStream& delta, TStream& base, int64_t max_output);
  ~TDiffDeltaDecoder();
  TDiffDeltaDecoder(const TDiffDeltaDecoder&) = delete;
  TDiffDeltaDecoder& operator=(const TDiffDeltaDecoder&) = delete;

  // Fills what it can of `output`, at least one byte while not Done(); returns the count.
  size_t Decode(std::span<uint8_t> output);

  // True once the whole result has been given and every section has ended.
  bool Done() const { return done_; }
  int64_t ContentSize() const { return content_size_; }
  int64_t Produced() const { return produced_; }

 private:
  class TSection;

  // Reads the next run's numbers; false at the end of the control section.
  bool NextRun();
  uint64_t ReadNumber();
  // The base's next `count` bytes, from the base position, which moves past them.
  void ReadBase(uint8_t* to, size_t count);
  void Finish();

  TStream& base_;
  int64_t content_size_ = 0;
  int64_t base_size_ = 0;
  std::unique_ptr<TSection> control_;
  std::unique_ptr<TSection> difference_;
  std::unique_ptr<TSection> fresh_;
  std::unique_ptr<uint8_t[]> scratch_;
  int64_t base_position_ = 0;
  uint64_t same_left_ = 0;
  uint64_t add_left_ = 0;
  uint64_t copy_left_ = 0;
  int64_t produced_ = 0;
  bool done_ = false;
};

// Writes a delta of the difference form: the runs come in order through Run, their bytes
// through Difference and Fresh; Finish puts the file together. Each section is
// compressed as it comes, into a stream of its own (a file for a large delta), so the
// writer's memory does not grow with the delta.
class TDiffDeltaWriter {
 public:
  // `level`: zstd's level for every section. The three streams take the compressed
  // sections until Finish copies them into its output.
  TDiffDeltaWriter(int level, int64_t base_size, int64_t result_size, TStream& control,
                   TStream& difference, TStream& fresh);
  ~TDiffDeltaWriter();
  TDiffDeltaWriter(const TDiffDeltaWriter&) = delete;
  TDiffDeltaWriter& operator=(const TDiffDeltaWriter&) = delete;

  // A run: move the base position by `move`, `same` bytes as the base's, `add`
  // difference bytes, `copy` new bytes.
  void Run(int64_t move, uint64_t same, uint64_t add, uint64_t copy);
  // The difference bytes of the runs, in order (new byte minus base byte, modulo 256).
  void Difference(std::span<const uint8_t> bytes);
  // The new bytes of the runs, in order.
  void Fresh(std::span<const uint8_t> bytes);
  // Compressed bytes so far, over the three sections: what the delta will about be.
  int64_t CompressedSoFar() const;
  // Ends the sections and writes header and sections to `output`; returns its size.
  int64_t Finish(TStream& output);

 private:
  class TCompressor;

  std::unique_ptr<TCompressor> control_;
  std::unique_ptr<TCompressor> difference_;
  std::unique_ptr<TCompressor> fresh_;
  int64_t base_size_;
  int64_t result_size_;
};

}  // namespace quor
