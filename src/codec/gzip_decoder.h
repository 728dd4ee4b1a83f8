#pragma once
// Inflating a gzip body (RFC 1952) as it arrives, to at most a given size. Everything of
// zlib's inflate stays behind this header.
//
// Several members one after another read as their contents in turn (RFC 1952 allows it);
// anything after the last member that is not another one is refused, and so is a body
// that ends inside a member.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "shell/fault_error.h"

namespace quor {

// Why a gzip body was refused.
enum class TGzipFault {
  Damaged,    // not gzip, corrupt, or a check that does not match
  Truncated,  // the body ended inside a member
  TooLarge,   // it inflates to more than the bound (a bomb, or a list too large)
};

using TGzipError = TFaultError<TGzipFault>;

class TGzipDecoder {
 public:
  // Inflated bytes go to `sink` in pieces, never more than `most` in all.
  TGzipDecoder(int64_t most, std::function<void(std::span<const uint8_t>)> sink);
  ~TGzipDecoder();
  TGzipDecoder(const TGzipDecoder&) = delete;
  TGzipDecoder& operator=(const TGzipDecoder&) = delete;

  // Inflates the next bytes of the body. Throws TGzipError (Damaged, TooLarge) and what
  // the sink throws; the decoder is spent then.
  void Feed(std::span<const uint8_t> input);
  // The body has ended: throws TGzipError (Truncated) unless it ended with a member's end
  // (or had no byte at all, which is refused as Truncated too).
  void Finish() const;

  int64_t Inflated() const { return inflated_; }

 private:
  struct TState;
  std::unique_ptr<TState> state_;
  const int64_t most_;
  std::function<void(std::span<const uint8_t>)> sink_;
  int64_t inflated_ = 0;
  bool in_member_ = false;  // a member has begun and not ended
  bool any_member_ = false;
};

}  // namespace quor
