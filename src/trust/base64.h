#pragma once
// The text form of keys and signatures: padded base64 (the original alphabet).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

std::string ToBase64(const uint8_t* bytes, size_t size);
// Exactly `size` bytes from the whole of `text`; false for anything else.
bool FromBase64(std::string_view text, uint8_t* bytes, size_t size);

}  // namespace quor
