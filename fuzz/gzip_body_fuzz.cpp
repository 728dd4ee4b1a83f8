// A gzip body as a server sends it (the first byte picks the size of the pieces it arrives
// in): whatever it holds, the decoder never gives more than its bound, and the pieces
// never change the outcome: the same bytes at once inflate to the same, or are refused
// for the same reason.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "codec/gzip_decoder.h"
#include "fuzz_check.h"

namespace {

constexpr int64_t kBound = int64_t{1} << 20;

struct TOutcome {
  std::string Out;
  std::optional<quor::TGzipFault> Fault;
};

TOutcome Inflate(std::span<const uint8_t> body, size_t piece) {
  TOutcome outcome;
  quor::TGzipDecoder decoder(kBound, [&](std::span<const uint8_t> bytes) {
    outcome.Out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  try {
    for (size_t at = 0; at < body.size(); at += piece)
      decoder.Feed(body.subspan(at, std::min(piece, body.size() - at)));
    decoder.Finish();
  } catch (const quor::TGzipError& error) {
    outcome.Fault = error.Fault();
  }
  QUOR_FUZZ_CHECK(static_cast<int64_t>(outcome.Out.size()) <= kBound);
  QUOR_FUZZ_CHECK(decoder.Inflated() == static_cast<int64_t>(outcome.Out.size()));
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = size_t{data[0]} + 1;
  const std::span<const uint8_t> body(data + 1, size - 1);
  const TOutcome in_pieces = Inflate(body, piece);
  const TOutcome whole = Inflate(body, body.size() + 1);
  QUOR_FUZZ_CHECK(in_pieces.Fault == whole.Fault);
  // A refusal may come a piece earlier or later; what was given before it is a prefix.
  if (!whole.Fault) {
    QUOR_FUZZ_CHECK(in_pieces.Out == whole.Out);
  }
  return 0;
}
