/*
 * Converts bytes to base64 and back through libsodium, refusing any partial decode.
 */
#include "trust/base64.h"

#include <sodium.h>

#include "trust/sodium_library.h"

namespace quor {

std::string ToBase64(const uint8_t* bytes, size_t size) {
  // The computed length counts the terminating zero: 3 bytes need 5 characters here, 4 after
  // pop_back.
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating zero
  return text;
}

std::string ToBase64(std::string_view bytes) {
  return ToBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool FromBase64(std::string_view text, uint8_t* bytes, size_t size) {
  RequireSodium();
  size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a foreign character without failing, so end must be
  // checked too.
  return sodium_base642bin(bytes, size, text.data(), text.size(), nullptr, &written, &end,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         written == size && end == text.data() + text.size();
}

}  // namespace quor
