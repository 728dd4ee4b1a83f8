/*
 * Turns text into integers in one pass, refusing bad characters and overflow before they can reach
 * the result. The two decimal parsers share one accumulator and differ in the limit they hand it,
 * while the hexadecimal one counts digits instead. Failures quote the whole input.
 */
#include "shell/number_text.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace quor {
namespace {

[[noreturn]] void ThrowInvalidInteger(std::string_view text) {
  throw std::runtime_error("'" + std::string(text) + "' is not a valid integer value");
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accumulates decimal digits into `value`, refusing anything above `limit`.
bool AccumulateDecimal(std::string_view digits, uint64_t limit, uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tested before multiplying, so value * 10 + digit cannot wrap: with limit 2147483647 and
    // value 214748364, digit 7 gives 214748364 and passes, digit 8 gives 214748363 and fails.
    if (value > (limit - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

}  // namespace

uint32_t ParseHex32(std::string_view text) {
  if (text.empty()) ThrowInvalidInteger(text);
  uint32_t value = 0;
  int significant = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) ThrowInvalidInteger(text);
    // Leading zeros do not count: 0000000001 has one significant digit, while 100000000 has nine
    // and is refused.
    if (significant > 0 || digit != 0) ++significant;
    if (significant > 8) ThrowInvalidInteger(text);
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  return value;
}

int64_t ParseUnsignedDecimal64(std::string_view text) {
  uint64_t value = 0;
  if (!AccumulateDecimal(text, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), value))
    ThrowInvalidInteger(text);
  return static_cast<int64_t>(value);
}

int32_t ParseDecimal32(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t value = 0;
  if (!AccumulateDecimal(digits, limit, value)) ThrowInvalidInteger(text);
  // Negated in 64 bits, since 2147483648 has no positive int32_t form.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
}

}  // namespace quor
