// CRC-32 throughput against zlib's crc32() and against memcpy of the same buffer, in one
// run. Prints the figures and the ratios; exits non-zero only if the results differ.

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "codec/crc32.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of several rounds, in seconds per pass over the buffer.
double BestSeconds(const std::function<void()>& pass, int rounds, int passes_per_round) {
  // Larger than any real time, so the first round always replaces it; `rounds` and
  // `passes_per_round` must be at least 1.
  double best = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const auto start = Clock::now();
    for (int i = 0; i < passes_per_round; ++i) pass();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The minimum is kept because other work on the machine can only lengthen a round.
    best = std::min(best, seconds / passes_per_round);
  }
  return best;
}

}  // namespace

int main() {
  constexpr size_t kSize = size_t{64} << 20;  // 64 MiB: well past the caches
  std::vector<uint8_t> buffer(kSize);
  std::mt19937_64 random(42);
  // kSize is a multiple of 8, so these steps fill the whole buffer, and the fixed seed gives the
  // same bytes on each run.
  for (size_t i = 0; i + 8 <= kSize; i += 8) {
    const uint64_t v = random();
    std::memcpy(buffer.data() + i, &v, 8);
  }
  // The vector zeroes its memory here, so the memcpy timing does not include the first touch of
  // its pages.
  std::vector<uint8_t> copy(kSize);

  uint32_t ours = 0;
  uLong theirs = 0;
  // Each measurement makes 5 rounds of 4 passes. `ours` and `theirs` keep the last results for the
  // comparison at the end.
  const double ours_s = BestSeconds(
      [&] { ours = quor::Crc32Final(quor::Crc32Update(quor::kCrc32Start, buffer.data(), kSize)); },
      5, 4);
  const double zlib_s =
      BestSeconds([&] { theirs = crc32(0L, buffer.data(), static_cast<uInt>(kSize)); }, 5, 4);
  const double table_s = BestSeconds(
      [&] { quor::detail::Crc32UpdateTable(quor::kCrc32Start, buffer.data(), kSize); }, 5, 4);
  const double memcpy_s =
      BestSeconds([&] { std::memcpy(copy.data(), buffer.data(), kSize); }, 5, 4);

  const double mib = static_cast<double>(kSize) / (1 << 20);
  std::printf("crc32 over %.0f MiB (best of 5 rounds)\n", mib);
  std::printf("  ours (%s)   %8.0f MiB/s\n", quor::detail::Crc32HasClmul() ? "clmul" : "table",
              mib / ours_s);
  std::printf("  ours (table)   %8.0f MiB/s\n", mib / table_s);
  std::printf("  zlib crc32()   %8.0f MiB/s\n", mib / zlib_s);
  std::printf("  memcpy         %8.0f MiB/s\n", mib / memcpy_s);
  // Times are divided the other way round to give a speed ratio: 0.04 s for zlib against 0.01 s
  // for ours prints 4.00.
  std::printf("  speed ratio ours/zlib   %.2f  (target >= 2)\n", zlib_s / ours_s);
  std::printf("  speed ratio ours/memcpy %.2f\n", memcpy_s / ours_s);
  // uLong can be wider than 32 bits, so zlib's value is narrowed before comparing.
  if (ours != static_cast<uint32_t>(theirs)) {
    std::printf("  MISMATCH: ours %08X, zlib %08lX\n", ours, theirs);
    return 1;
  }
  std::printf("  results identical (%08X)\n", ours);
  return 0;
}
