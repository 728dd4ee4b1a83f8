#include "codec/zstd_delta.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <bit>
#include <new>

#include "shell/text_utils.h"

namespace quor {
namespace {

// The zstd format's longest frame header: magic number, descriptor, window byte,
// a 4-byte dictionary ID and an 8-byte content size.
constexpr size_t kFrameHeaderMostBytes = 18;
constexpr size_t kMagicBytes = 4;
// The frame header descriptor follows the magic number; this bit says the frame ends with
// a checksum of its content.
constexpr size_t kDescriptorOffset = 4;
constexpr uint8_t kChecksumFlag = 0x04;
// And this one that the frame is one segment: its window is its content, with no window
// byte after the descriptor.
constexpr uint8_t kSingleSegmentFlag = 0x20;

struct TFreeCompressContext {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct TFreeDecompressContext {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

size_t CheckCompress(size_t result) {
  if (ZSTD_isError(result))
    throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(result));
  return result;
}

[[noreturn]] void Refuse(TDeltaFault fault, const std::string& what) {
  throw TDeltaError(fault, what);
}

// A failure of zstd's decoder as the fault it shows.
[[noreturn]] void RefuseZstdError(size_t result) {
  switch (ZSTD_getErrorCode(result)) {
    case ZSTD_error_memory_allocation:
      throw std::bad_alloc();
    case ZSTD_error_frameParameter_windowTooLarge:
      Refuse(TDeltaFault::WindowTooLarge,
             "The delta's window is beyond 2^" + std::to_string(kMaxDeltaWindowLog) + " bytes.");
    default:
      Refuse(TDeltaFault::Damaged,
             std::string("The delta is damaged: ") + ZSTD_getErrorName(result) + ".");
  }
}

}  // namespace

std::string DeltaFileName(const std::string& file_name, uint32_t base_crc) {
  return file_name + "." + FormatHex8(base_crc) + kDeltaSuffix;
}

int DeltaWindowLog(uint64_t base_size, uint64_t target_size) {
  // Both are at most the size of a file, so the sum cannot wrap; saturate anyway.
  const uint64_t total =
      target_size > UINT64_MAX - base_size ? UINT64_MAX : base_size + target_size;
  const int needed = total <= 1 ? 0 : static_cast<int>(std::bit_width(total - 1));
  return std::max(kMinDeltaWindowLog, needed);
}

std::vector<uint8_t> MakeDelta(std::span<const uint8_t> base, std::span<const uint8_t> target,
                               int level) {
  const int window_log = DeltaWindowLog(base.size(), target.size());
  if (window_log > kMaxDeltaWindowLog)
    throw std::runtime_error("Base and target together are too large for a delta.");
  const std::unique_ptr<ZSTD_CCtx, TFreeCompressContext> context(ZSTD_createCCtx());
  if (!context) throw std::bad_alloc();
  ZSTD_CCtx* const c = context.get();
  CheckCompress(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level));
  CheckCompress(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1));
  CheckCompress(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1));
  CheckCompress(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, window_log));
  CheckCompress(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1));
  CheckCompress(ZSTD_CCtx_refPrefix(c, base.data(), base.size()));
  CheckCompress(ZSTD_CCtx_setPledgedSrcSize(c, target.size()));

  // A delta is usually far smaller than its target: start small and grow.
  std::vector<uint8_t> delta(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{target.data(), target.size(), 0};
  ZSTD_outBuffer out{delta.data(), delta.size(), 0};
  for (;;) {
    const size_t remaining = CheckCompress(ZSTD_compressStream2(c, &out, &in, ZSTD_e_end));
    if (remaining == 0) break;
    if (out.pos == delta.size()) {
      delta.resize(delta.size() + std::max(delta.size(), remaining));
      out.dst = delta.data();
      out.size = delta.size();
    }
  }
  delta.resize(out.pos);
  return delta;
}

struct TDeltaDecoder::TContext {
  std::unique_ptr<ZSTD_DCtx, TFreeDecompressContext> Stream;
};

TDeltaDecoder::TDeltaDecoder(std::span<const uint8_t> base, int64_t max_output)
    : context_(std::make_unique<TContext>()), max_output_(max_output), base_(base) {
  context_->Stream.reset(ZSTD_createDCtx());
  ZSTD_DCtx* const stream = context_->Stream.get();
  if (!stream) throw std::bad_alloc();
  // Neither can fail with these values; a failure would be a broken library.
  if (ZSTD_isError(ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, kMaxDeltaWindowLog)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(stream, base_.data(), base_.size())))
    throw std::logic_error("zstd refuses the delta decoder's settings");
  header_.reserve(kFrameHeaderMostBytes);
}

TDeltaDecoder::~TDeltaDecoder() = default;

bool TDeltaDecoder::ReadHeader(std::span<const uint8_t> input, size_t& consumed) {
  const size_t take = std::min(kFrameHeaderMostBytes - header_.size(), input.size());
  header_.insert(header_.end(), input.begin(), input.begin() + static_cast<ptrdiff_t>(take));
  consumed += take;

  if (header_.size() >= kMagicBytes) {
    const uint32_t magic = uint32_t{header_[0]} | uint32_t{header_[1]} << 8 |
                           uint32_t{header_[2]} << 16 | uint32_t{header_[3]} << 24;
    if (magic != ZSTD_MAGICNUMBER) Refuse(TDeltaFault::NotAFrame, "The delta is not a zstd frame.");
  }
  // Until the whole header is there, zstd answers "error"; at the longest header length
  // that answer is final.
  const unsigned long long size = ZSTD_getFrameContentSize(header_.data(), header_.size());
  if (size == ZSTD_CONTENTSIZE_ERROR) {
    if (header_.size() < kFrameHeaderMostBytes) return false;
    // zstd's decoder names what is wrong with the header (a window beyond what it takes,
    // reserved bits); it stops at the header, before allocating anything.
    ZSTD_inBuffer in{header_.data(), header_.size(), 0};
    ZSTD_outBuffer out{nullptr, 0, 0};
    const size_t result = ZSTD_decompressStream(context_->Stream.get(), &out, &in);
    if (ZSTD_isError(result)) RefuseZstdError(result);
    Refuse(TDeltaFault::Damaged, "The delta's frame header is damaged.");
  }
  if (size == ZSTD_CONTENTSIZE_UNKNOWN)
    Refuse(TDeltaFault::NoContentSize, "The delta does not state the size of its result.");
  if ((header_[kDescriptorOffset] & kChecksumFlag) == 0)
    Refuse(TDeltaFault::NoChecksum, "The delta carries no checksum of its result.");
  // Checked before zstd sees the header: its buffer is as large as the content may be.
  if (size > static_cast<unsigned long long>(std::max<int64_t>(max_output_, 0)))
    Refuse(TDeltaFault::TooLarge, "The delta's result of " + std::to_string(size) +
                                      " bytes is beyond the " + std::to_string(max_output_) +
                                      " bytes accepted.");
  // The window as the header states it, refused here: zstd's decoder refuses it too, but
  // as a window too large or as corrupt data depending on the room it is given.
  if ((header_[kDescriptorOffset] & kSingleSegmentFlag) == 0) {
    const uint8_t window_byte = header_[kDescriptorOffset + 1];
    const uint64_t exponent = uint64_t{1} << (10 + (window_byte >> 3));
    const uint64_t window = exponent + exponent / 8 * (window_byte & 7u);
    if (window > (uint64_t{1} << kMaxDeltaWindowLog))
      Refuse(TDeltaFault::WindowTooLarge,
             "The delta's window is beyond 2^" + std::to_string(kMaxDeltaWindowLog) + " bytes.");
  }
  content_size_ = static_cast<int64_t>(size);
  return true;
}

void TDeltaDecoder::Run(std::span<const uint8_t> input, std::span<uint8_t> output,
                        TDeltaStep& step) {
  ZSTD_inBuffer in{input.data(), input.size(), 0};
  ZSTD_outBuffer out{output.data(), output.size(), 0};
  const size_t result = ZSTD_decompressStream(context_->Stream.get(), &out, &in);
  if (ZSTD_isError(result)) RefuseZstdError(result);
  step.Consumed += in.pos;
  step.Produced += out.pos;
  produced_ += static_cast<int64_t>(out.pos);
  // zstd holds a frame to its stated size; this keeps the bound even if it did not.
  if (produced_ > content_size_)
    Refuse(TDeltaFault::Damaged, "The delta gives more than the size it states.");
  if (result == 0) {
    done_ = true;
    if (in.pos < in.size)
      Refuse(TDeltaFault::TrailingBytes, "Bytes follow the end of the delta's frame.");
  }
}

TDeltaStep TDeltaDecoder::Decode(std::span<const uint8_t> input, std::span<uint8_t> output,
                                 bool input_ends) {
  TDeltaStep step;
  if (done_) {
    if (!input.empty())
      Refuse(TDeltaFault::TrailingBytes, "Bytes follow the end of the delta's frame.");
    return step;
  }
  if (content_size_ < 0 && !ReadHeader(input, step.Consumed)) {
    // The header took all of the input and still does not read.
    if (input_ends) Refuse(TDeltaFault::Truncated, "The delta ends inside its frame header.");
    return step;
  }

  // The header's bytes go to zstd first; they were counted as taken when gathered.
  TDeltaStep fed;
  if (header_fed_ < header_.size()) {
    Run(std::span<const uint8_t>(header_).subspan(header_fed_), output, fed);
    header_fed_ += fed.Consumed;
    step.Produced += fed.Produced;
    if (done_ && step.Consumed < input.size())
      Refuse(TDeltaFault::TrailingBytes, "Bytes follow the end of the delta's frame.");
  }
  if (!done_ && header_fed_ == header_.size())
    Run(input.subspan(step.Consumed), output.subspan(step.Produced), step);

  if (input_ends && !done_ && header_fed_ == header_.size() && step.Consumed == input.size() &&
      step.Produced < output.size()) {
    // zstd stops with room left only when it needs more input, but asking once more with
    // nothing new costs nothing and makes sure.
    const size_t before = step.Produced;
    Run({}, output.subspan(step.Produced), step);
    if (!done_ && step.Produced == before)
      Refuse(TDeltaFault::Truncated, "The delta ends before its frame does.");
  }
  // zstd always moves with input and room; should it not, the caller's loop would spin.
  if (!done_ && step.Consumed == 0 && step.Produced == 0 && fed.Consumed == 0 && !input.empty() &&
      !output.empty())
    Refuse(TDeltaFault::Damaged, "The delta's decoding makes no progress.");
  return step;
}

}  // namespace quor
