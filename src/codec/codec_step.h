#pragma once
// What one call of a decoder that works in pieces took and gave.

#include <cstddef>

namespace quor {

struct TCodecStep {
  size_t Consumed = 0;  // bytes of the input taken
  size_t Produced = 0;  // bytes written to the start of the output
};

}  // namespace quor
