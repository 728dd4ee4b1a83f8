// The decoder of the difference form over a fixed base: whatever the delta, it ends (a
// result or TDeltaError, nothing else), never gives more than the size it states nor more
// than it accepts, never reads the base outside it, and reaches the same end whether it
// is given room byte by byte or in large pieces.
//
// The seeds in corpus/diff_delta are deltas of the difference form from kBase (made with
// TDiffDeltaWriter over hand-made runs: same bytes, differences, new bytes, moves both
// ways).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/diff_delta.h"
#include "fuzz_check.h"

namespace {

constexpr char kBase[] =
    "[items]\n"
    "sword=12,4,rare\n"
    "shield=8,9,common\n"
    "potion=1,0,common\n"
    "[quests]\n"
    "first=Find the old mill north of the river.\n";
constexpr int64_t kMaxOutput = 1 << 16;

// The base, which checks that every read lies within it.
class TCheckedBase final : public quor::TStream {
 public:
  size_t Read(void* buffer, size_t count) override {
    QUOR_FUZZ_CHECK(position_ >= 0 && static_cast<size_t>(position_) + count <= sizeof kBase - 1);
    std::copy_n(kBase + position_, count, static_cast<char*>(buffer));
    position_ += static_cast<int64_t>(count);
    return count;
  }
  void Write(const void*, size_t) override { QUOR_FUZZ_CHECK(false); }
  int64_t Position() const override { return position_; }
  void Seek(int64_t position) override {
    QUOR_FUZZ_CHECK(position >= 0 && position <= Size());
    position_ = position;
  }
  int64_t Size() const override { return sizeof kBase - 1; }
  void SetSize(int64_t) override { QUOR_FUZZ_CHECK(false); }

 private:
  int64_t position_ = 0;
};

struct TOutcome {
  std::string Result;
  std::optional<quor::TDeltaFault> Fault;
};

TOutcome Apply(std::string_view delta, size_t out_piece) {
  quor::TMemoryStream delta_stream(delta);
  TCheckedBase base;
  TOutcome outcome;
  try {
    quor::TDiffDeltaDecoder decoder(delta_stream, base, kMaxOutput);
    QUOR_FUZZ_CHECK(decoder.ContentSize() >= 0 && decoder.ContentSize() <= kMaxOutput);
    std::vector<uint8_t> room(out_piece);
    while (!decoder.Done()) {
      const size_t given = decoder.Decode(room);
      QUOR_FUZZ_CHECK(given <= room.size());
      QUOR_FUZZ_CHECK(given > 0 || decoder.Done());
      outcome.Result.append(reinterpret_cast<const char*>(room.data()), given);
      QUOR_FUZZ_CHECK(static_cast<int64_t>(outcome.Result.size()) == decoder.Produced());
      QUOR_FUZZ_CHECK(decoder.Produced() <= decoder.ContentSize());
    }
    QUOR_FUZZ_CHECK(decoder.Produced() == decoder.ContentSize());
  } catch (const quor::TDeltaError& error) {
    outcome.Fault = error.Fault();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view delta(reinterpret_cast<const char*>(data), size);
  const TOutcome whole = Apply(delta, 65536);
  const TOutcome bytes = Apply(delta, 1);
  QUOR_FUZZ_CHECK(whole.Fault == bytes.Fault);
  if (!whole.Fault) QUOR_FUZZ_CHECK(whole.Result == bytes.Result);
  return 0;
}
