#pragma once
// Padded base64 (the original alphabet): the text form of keys and signatures, and of
// the credentials a proxy or server asks for (HTTP Basic).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quor {

std::string ToBase64(const uint8_t* bytes, size_t size);
std::string ToBase64(std::string_view bytes);
// Exactly `size` bytes from the whole of `text`; false for anything else.
bool FromBase64(std::string_view text, uint8_t* bytes, size_t size);

}  // namespace quor
