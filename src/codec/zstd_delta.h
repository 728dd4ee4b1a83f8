#pragma once
// Binary deltas between two versions of a file. A delta is one zstd frame compressed with
// the whole older version (the base) as its prefix, so `zstd -d --patch-from=BASE` applies
// it too. The frame says its content size and carries zstd's checksum of the content; its
// window reaches back over the whole base (see DeltaWindowLog), with long-distance
// matching on for large files.
//
// The decoder takes the delta from the server, so it bounds what the frame may make it
// do: a window of at most 2^kMaxDeltaWindowLog, a content size the frame must state and
// that may not pass the caller's bound (which also bounds zstd's own buffer), and nothing
// after the frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/codec_step.h"
#include "shell/fault_error.h"

namespace quor {

inline constexpr char kDeltaSuffix[] = ".delta";
// Larger files get no delta, as base or as target: the decoder holds the base whole.
inline constexpr int64_t kDefaultDeltaMaxBytes = int64_t{1} << 30;
// The zstd form is made only where base and target together fit this: a player's default
// budget for the deltas applied at once (the decoder holds both). Larger files get the
// difference form (diff_delta.h), applied in bounded memory.
inline constexpr int64_t kZstdDeltaMostBytes = int64_t{128} << 20;
inline constexpr int kMinDeltaWindowLog = 20;
inline constexpr int kMaxDeltaWindowLog = 31;

// "data\a.pak" and 0x1A2B3C4D -> "data\a.pak.1A2B3C4D.delta".
std::string DeltaFileName(const std::string& file_name, uint32_t base_crc);

// The window that reaches over base and target together: ceil(log2(base + target)),
// at least kMinDeltaWindowLog; beyond kMaxDeltaWindowLog when no window can.
int DeltaWindowLog(uint64_t base_size, uint64_t target_size);

// The delta that turns `base` into `target` at zstd's compression `level`. Throws
// std::runtime_error with zstd's error name when zstd fails, or when base and target
// together need a window beyond kMaxDeltaWindowLog.
std::vector<uint8_t> MakeDelta(std::span<const uint8_t> base, std::span<const uint8_t> target,
                               int level);

// Why a delta was refused.
enum class TDeltaFault {
  NotAFrame,       // no zstd frame header (another magic number, a skippable frame)
  NoContentSize,   // the header does not state the content size
  NoChecksum,      // the frame carries no checksum of its content
  TooLarge,        // the stated content size is beyond the decoder's bound
  WindowTooLarge,  // the window is beyond 2^kMaxDeltaWindowLog
  Damaged,         // zstd finds the data corrupt, or its checksum differs
  Truncated,       // the input ends inside the frame
  TrailingBytes,   // bytes follow the end of the frame
  WrongBase,       // the base is not the size the delta was made from (difference form)
};

using TDeltaError = TFaultError<TDeltaFault>;
using TDeltaStep = TCodecStep;

// Applies one delta as it arrives, in pieces, giving the result in pieces. Decoding memory
// is the caller's base plus at most about the content size (zstd's buffer), never the
// frame's window. Every failure throws TDeltaError, after which the decoder is spent.
class TDeltaDecoder {
 public:
  // `base` must stay alive and unchanged while the decoder is used. `max_output`: the
  // largest content size accepted.
  TDeltaDecoder(std::span<const uint8_t> base, int64_t max_output);
  ~TDeltaDecoder();
  TDeltaDecoder(const TDeltaDecoder&) = delete;
  TDeltaDecoder& operator=(const TDeltaDecoder&) = delete;

  // Takes what it can of `input` and fills what it can of `output`. `input_ends`: `input`
  // is the rest of the delta; a frame that cannot be finished from it is refused as
  // Truncated. Bytes after the frame are refused as TrailingBytes, in this call or a later
  // one.
  TDeltaStep Decode(std::span<const uint8_t> input, std::span<uint8_t> output, bool input_ends);

  // True once the frame has ended and all of its content has been given out.
  bool Done() const { return done_; }
  // The content size the frame states; -1 until its header has been read.
  int64_t ContentSize() const { return content_size_; }
  // Bytes given out so far.
  int64_t Produced() const { return produced_; }

 private:
  struct TContext;

  // Gathers header bytes until the content size reads; true once it has.
  bool ReadHeader(std::span<const uint8_t> input, size_t& consumed);
  // Runs zstd over `input` into `output`; adds what it took and gave to `step`.
  void Run(std::span<const uint8_t> input, std::span<uint8_t> output, TDeltaStep& step);

  std::unique_ptr<TContext> context_;
  const int64_t max_output_;
  std::span<const uint8_t> base_;
  // The frame header, gathered here until it reads, then fed to zstd before the input.
  std::vector<uint8_t> header_;
  size_t header_fed_ = 0;
  int64_t content_size_ = -1;
  int64_t produced_ = 0;
  bool done_ = false;
};

}  // namespace quor
