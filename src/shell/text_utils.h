#pragma once
// Small text helpers with fixed failure values; none of them throws.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// 1-based position of the last `ch` in `text`; 0 when it does not occur.
int LastCharPos(char ch, std::string_view text);

// Element 0 is the whole text, elements 1..N the pieces between separators
// (empty pieces included; an empty text gives one empty piece).
std::vector<std::string> SplitText(char separator, std::string_view text);

// True when the text starts with "http://", A-Z compared without case.
bool IsUrl(std::string_view text);

// Copy of the text with every backslash turned into a slash.
std::string ToUrlPath(std::string_view text);

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Equality with only the ASCII letters A-Z folded.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string AsciiLowerCopy(std::string_view text);

// The text without leading and trailing space and control characters (bytes up to 0x20:
// blanks, tabs, line ends).
[[nodiscard]] std::string_view StripAsciiWhitespace(std::string_view text);

// Exactly eight upper-case hexadecimal digits.
std::string FormatHex8(uint32_t value);

// Sixteen upper-case hexadecimal digits of a 64-bit hash of the text (FNV-1a), the same
// in every run and on every platform: a short stand-in for a long name, not a secret.
std::string TextHash16(std::string_view text);

}  // namespace quor
