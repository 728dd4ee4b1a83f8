#pragma once
// Running the delta decoder over whole byte strings in the tests.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "shell/stream.h"

namespace quor::test {

inline std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string MakeDeltaOf(std::string_view base, std::string_view target, int level = 3) {
  const std::vector<uint8_t> delta = MakeDelta(AsBytes(base), AsBytes(target), level);
  return {delta.begin(), delta.end()};
}

// The decoder's result for `delta`, fed `in_piece` bytes and given `out_piece` bytes of
// room at a time, the last piece marked as the end. Whatever is left once the frame is
// done goes in too, so bytes after it are refused. Throws TDeltaError.
inline std::string ApplyDeltaInPieces(std::string_view base, std::string_view delta,
                                      int64_t max_output, size_t in_piece = 65536,
                                      size_t out_piece = 65536) {
  TDeltaDecoder decoder(AsBytes(base), max_output);
  std::vector<uint8_t> room(out_piece);
  std::string result;
  size_t taken = 0;
  while (!decoder.Done()) {
    const size_t count = std::min(in_piece, delta.size() - taken);
    const bool ends = taken + count == delta.size();
    const TDeltaStep step = decoder.Decode(AsBytes(delta.substr(taken, count)), room, ends);
    taken += step.Consumed;
    result.append(reinterpret_cast<const char*>(room.data()), step.Produced);
  }
  if (taken < delta.size()) decoder.Decode(AsBytes(delta.substr(taken)), room, true);
  return result;
}

// A delta of the difference form written run by run: each run is (move, same, add,
// copy) with its difference and new bytes given whole. The sections stay in memory.
struct TDiffRun {
  int64_t Move = 0;
  uint64_t Same = 0;
  std::string Differences;  // as many as the run's add count
  std::string Fresh;        // its new bytes
};

inline std::string WriteDiffDelta(int64_t base_size, int64_t result_size,
                                  const std::vector<TDiffRun>& runs, int level = 3) {
  TMemoryStream control, difference, fresh, output;
  TDiffDeltaWriter writer(level, base_size, result_size, control, difference, fresh);
  for (const TDiffRun& run : runs) {
    writer.Run(run.Move, run.Same, run.Differences.size(), run.Fresh.size());
    writer.Difference(AsBytes(run.Differences));
    writer.Fresh(AsBytes(run.Fresh));
  }
  writer.Finish(output);
  return std::string(output.View());
}

// The difference-form decoder's result for `delta` over `base`, given `out_piece` bytes of
// room at a time. Throws TDeltaError.
inline std::string ApplyDiffDelta(std::string_view base, std::string_view delta, int64_t max_output,
                                  size_t out_piece = 65536) {
  TMemoryStream delta_stream(delta), base_stream(base);
  TDiffDeltaDecoder decoder(delta_stream, base_stream, max_output);
  std::vector<uint8_t> room(out_piece);
  std::string result;
  while (!decoder.Done()) {
    const size_t given = decoder.Decode(room);
    result.append(reinterpret_cast<const char*>(room.data()), given);
  }
  return result;
}

}  // namespace quor::test
