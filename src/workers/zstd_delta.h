#pragma once
// Deltas between two versions of a file: one zstd frame compressed with the whole older
// version (the base) as its prefix, so the standard tool applies it too
// (zstd -d --patch-from=BASE). The frame carries its content size and checksum.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quor {

inline constexpr char kDeltaSuffix[] = ".delta";
// Files larger than this get no delta, as base or as target, so applying one never
// needs more than the base and the window in memory.
inline constexpr int64_t kDefaultDeltaMaxBytes = int64_t{1} << 30;
// The window reaches back over the whole base: at least this, at most the largest
// window every decoder of the format accepts.
inline constexpr int kMinDeltaWindowLog = 20;
inline constexpr int kMaxDeltaWindowLog = 31;

// The published name of the delta that turns the version of `file_name` whose CRC-32 is
// `base_crc` into the current one: "data\a.pak" -> "data\a.pak.1A2B3C4D.delta".
std::string DeltaFileName(const std::string& file_name, uint32_t base_crc);

// The delta from `base` to `target` at zstd level `level`. Throws std::runtime_error
// when zstd fails.
std::vector<uint8_t> MakeDelta(std::span<const uint8_t> base, std::span<const uint8_t> target,
                               int level);

}  // namespace quor
