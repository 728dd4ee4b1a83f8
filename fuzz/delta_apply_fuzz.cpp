// The delta decoder over a fixed base: whatever the delta, the decoder ends (a result or
// TDeltaError), never gives more than it accepts or than the frame states, and reaches
// the same end whether the delta comes whole or in small pieces.
//
// The seeds in corpus/delta_apply are deltas from kBase made with
// `zstd --patch-from=BASE` (BASE holding kBase's text without the final NUL).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/zstd_delta.h"
#include "fuzz_check.h"

namespace {

constexpr char kBase[] =
    "[items]\n"
    "sword=12,4,rare\n"
    "shield=8,9,common\n"
    "potion=1,0,common\n"
    "[quests]\n"
    "first=Find the old mill north of the river.\n"
    "second=Bring three wolf pelts to the hunter.\n"
    "[npc]\n"
    "miller=The river has been low all summer.\n";
constexpr int64_t kMaxOutput = 1 << 16;

struct TOutcome {
  std::string Result;
  std::optional<quor::TDeltaFault> Fault;
};

TOutcome Apply(std::span<const uint8_t> delta, size_t in_piece, size_t out_piece) {
  const std::span<const uint8_t> base(reinterpret_cast<const uint8_t*>(kBase), sizeof kBase - 1);
  quor::TDeltaDecoder decoder(base, kMaxOutput);
  std::vector<uint8_t> room(out_piece);
  TOutcome outcome;
  size_t taken = 0;
  try {
    while (!decoder.Done()) {
      const size_t count = std::min(in_piece, delta.size() - taken);
      const bool ends = taken + count == delta.size();
      const quor::TDeltaStep step = decoder.Decode(delta.subspan(taken, count), room, ends);
      QUOR_FUZZ_CHECK(step.Consumed <= count && step.Produced <= room.size());
      taken += step.Consumed;
      outcome.Result.append(reinterpret_cast<const char*>(room.data()), step.Produced);
      QUOR_FUZZ_CHECK(static_cast<int64_t>(outcome.Result.size()) == decoder.Produced());
      QUOR_FUZZ_CHECK(decoder.Produced() <= std::max<int64_t>(decoder.ContentSize(), 0));
    }
    if (taken < delta.size()) decoder.Decode(delta.subspan(taken), room, true);
  } catch (const quor::TDeltaError& error) {
    outcome.Fault = error.Fault();
    return outcome;
  }
  QUOR_FUZZ_CHECK(taken == delta.size());
  QUOR_FUZZ_CHECK(decoder.ContentSize() == static_cast<int64_t>(outcome.Result.size()));
  QUOR_FUZZ_CHECK(decoder.ContentSize() <= kMaxOutput);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> delta(data, size);
  const TOutcome whole = Apply(delta, size + 1, 4096);
  const TOutcome pieces = Apply(delta, 7, 333);
  QUOR_FUZZ_CHECK(whole.Fault == pieces.Fault);
  if (!whole.Fault) QUOR_FUZZ_CHECK(whole.Result == pieces.Result);
  return 0;
}
