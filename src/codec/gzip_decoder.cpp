#include "codec/gzip_decoder.h"

#include <zlib.h>

#include <limits>
#include <new>
#include <string>
#include <vector>

namespace quor {
namespace {

// zlib's window bits for the gzip wrapper only: a raw deflate or zlib stream under a gzip
// label is refused, not guessed at.
constexpr int kGzipOnly = 16 + MAX_WBITS;
constexpr size_t kOutputPiece = size_t{64} << 10;

}  // namespace

struct TGzipDecoder::TState {
  z_stream Stream{};
  std::vector<uint8_t> Output = std::vector<uint8_t>(kOutputPiece);
  bool Spent = false;

  TState() {
    if (inflateInit2(&Stream, kGzipOnly) != Z_OK) throw std::bad_alloc();
  }
  ~TState() { inflateEnd(&Stream); }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;
};

TGzipDecoder::TGzipDecoder(int64_t most, std::function<void(std::span<const uint8_t>)> sink)
    : state_(std::make_unique<TState>()), most_(most), sink_(std::move(sink)) {}

TGzipDecoder::~TGzipDecoder() = default;

void TGzipDecoder::Feed(std::span<const uint8_t> input) {
  if (state_->Spent) throw TGzipError(TGzipFault::Damaged, "The compressed answer was refused");
  z_stream& stream = state_->Stream;
  // Spent unless the whole piece is taken: a throw leaves it so.
  state_->Spent = true;
  while (!input.empty()) {
    if (!in_member_ && any_member_ && inflateReset(&stream) != Z_OK)
      throw TGzipError(TGzipFault::Damaged, "The compressed answer cannot be read on");
    in_member_ = true;
    any_member_ = true;
    const size_t take = std::min<size_t>(input.size(), std::numeric_limits<uInt>::max());
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(take);
    int result = Z_OK;
    // Until this piece is taken or the member ends, the output drained as it fills.
    while (stream.avail_in > 0 || result == Z_OK) {
      stream.next_out = state_->Output.data();
      stream.avail_out = static_cast<uInt>(state_->Output.size());
      result = inflate(&stream, Z_NO_FLUSH);
      if (result == Z_MEM_ERROR) throw std::bad_alloc();
      // What came before a fault counts first, wherever the pieces were cut: the same
      // bytes are refused for the same reason however they arrive.
      const size_t produced = state_->Output.size() - stream.avail_out;
      if (static_cast<int64_t>(produced) > most_ - inflated_) {
        throw TGzipError(TGzipFault::TooLarge, "The compressed answer inflates to more than " +
                                                   std::to_string(most_) + " bytes");
      }
      inflated_ += static_cast<int64_t>(produced);
      if (produced > 0) sink_(std::span<const uint8_t>(state_->Output.data(), produced));
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        throw TGzipError(TGzipFault::Damaged, std::string("The compressed answer is damaged: ") +
                                                  (stream.msg ? stream.msg : "inflate failed"));
      }
      if (result == Z_STREAM_END) {
        in_member_ = false;
        break;
      }
      // No room was the limit and nothing more can come of this input without more.
      if (result == Z_BUF_ERROR || (stream.avail_in == 0 && stream.avail_out > 0)) break;
    }
    input = input.subspan(take - stream.avail_in);
  }
  state_->Spent = false;
}

void TGzipDecoder::Finish() const {
  if (in_member_ || !any_member_)
    throw TGzipError(TGzipFault::Truncated, "The compressed answer ends before its end");
}

}  // namespace quor
