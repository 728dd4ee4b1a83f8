#pragma once
// Strict number parsing for stored and downloaded documents. Each parser throws
// std::runtime_error("'<text>' is not a valid integer value") on anything else.

#include <cstdint>
#include <string_view>

namespace quor {

// 1 to 8 significant hexadecimal digits, either case, leading zeros allowed,
// no prefix, sign or spaces; the result is the 32-bit pattern.
uint32_t ParseHex32(std::string_view text);

// Decimal digits only (no sign, no spaces), at most INT64_MAX.
int64_t ParseUnsignedDecimal64(std::string_view text);

// Optional '-' or '+' followed by decimal digits, within the int32_t range.
int32_t ParseDecimal32(std::string_view text);

}  // namespace quor
