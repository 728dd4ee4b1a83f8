/*
 * Builds a delta in memory as a single zstd frame with the base as its prefix, turning each zstd
 * error code into an exception, and derives the delta's file name from the base's checksum.
 */
#include "workers/zstd_delta.h"

#include <zstd.h>

#include <memory>
#include <stdexcept>

#include "shell/text_utils.h"

namespace quor {
namespace {

struct TCCtxFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// zstd returns sizes and error codes in the same size_t, so a result has to pass through here
// before it is used as a number.
void Check(size_t result, const char* step) {
  if (ZSTD_isError(result))
    throw std::runtime_error(std::string("zstd ") + step + ": " + ZSTD_getErrorName(result));
}

// The smallest power of two window that spans base and target together, in range.
int DeltaWindowLog(uint64_t span) {
  // For a 3 MiB base and a 2 MiB target, log climbs from 20 to 23, as 4 MiB is still below the 5
  // MiB span.
  int log = kMinDeltaWindowLog;
  while (log < kMaxDeltaWindowLog && (uint64_t{1} << log) < span) ++log;
  return log;
}

}  // namespace

std::string DeltaFileName(const std::string& file_name, uint32_t base_crc) {
  return file_name + "." + FormatHex8(base_crc) + kDeltaSuffix;
}

std::vector<uint8_t> MakeDelta(std::span<const uint8_t> base, std::span<const uint8_t> target,
                               int level) {
  const std::unique_ptr<ZSTD_CCtx, TCCtxFree> context(ZSTD_createCCtx());
  if (!context) throw std::runtime_error("zstd: out of memory");
  ZSTD_CCtx* const cctx = context.get();
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), "level");
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog,
                               DeltaWindowLog(uint64_t{base.size()} + target.size())),
        "window");
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "long matching");
  // TDeltaDecoder has faults for a frame without a content size or checksum, so both are
  // requested.
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1), "content size");
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), "checksum");
  // The prefix is referenced, not copied: `base` must outlive the compression below.
  Check(ZSTD_CCtx_refPrefix(cctx, base.data(), base.size()), "prefix");
  // Worst-case room, so one call can finish the frame; the resize below trims it.
  std::vector<uint8_t> delta(ZSTD_compressBound(target.size()));
  const size_t written =
      ZSTD_compress2(cctx, delta.data(), delta.size(), target.data(), target.size());
  Check(written, "compression");
  delta.resize(written);
  return delta;
}

}  // namespace quor
