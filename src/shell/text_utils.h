#pragma once
// Small text helpers with fixed failure values; none of them throws.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// 1-based position of the last `ch` in `text`; 0 when it does not occur.
int LastCharPos(char ch, std::string_view text);

// Element 0 is the whole text, elements 1..N the pieces between separators
// (empty pieces included; an empty text gives one empty piece).
std::vector<std::string> SplitText(char separator, std::string_view text);

// True when the text starts with "http://" or "https://", A-Z compared without case.
bool IsUrl(std::string_view text);

// Copy of the text with every backslash turned into a slash.
std::string ToUrlPath(std::string_view text);

constexpr char AsciiUpper(char c) {
  return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
constexpr char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Equality with only the ASCII letters A-Z folded.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
std::string AsciiLowerCopy(std::string_view text);

// The text without leading and trailing space and control characters (bytes up to 0x20:
// blanks, tabs, line ends).
[[nodiscard]] std::string_view StripAsciiWhitespace(std::string_view text);

// One value for FormatText: a text, or a whole number written in decimal.
class TTextValue {
 public:
  TTextValue(std::string_view text) : text_(text) {}
  TTextValue(const char* text) : text_(text ? text : "") {}
  TTextValue(const std::string& text) : text_(text) {}
  template <std::integral TNumber>
  TTextValue(TNumber number) : text_(std::to_string(number)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The pattern with each "%s" and "%d" replaced by the next value, in order, and "%%" by
// "%". A placeholder left without a value stays as written and a value without a
// placeholder is dropped, so a text that changes its placeholders never throws.
std::string FormatText(std::string_view pattern, std::initializer_list<TTextValue> values);

// Exactly eight upper-case hexadecimal digits.
std::string FormatHex8(uint32_t value);

// Sixteen upper-case hexadecimal digits of a 64-bit hash of the text (FNV-1a), the same
// in every run and on every platform: a short stand-in for a long name, not a secret.
std::string TextHash16(std::string_view text);

}  // namespace quor
