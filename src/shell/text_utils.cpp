/*
 * Searches, splits, compares, formats and hashes text byte by byte. Case folding touches only
 * ASCII letters, so UTF-8 sequences pass through unchanged and the results do not depend on the
 * locale. The prefix tests, IsUrl among them, rest on EqualsNoCase.
 */
#include "shell/text_utils.h"

#include <cstdio>

namespace quor {

int LastCharPos(char ch, std::string_view text) {
  const auto pos = text.rfind(ch);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

// "a,b," gives "a,b,", "a", "b" and "": a separator at the end opens one more, empty piece.
std::vector<std::string> SplitText(char separator, std::string_view text) {
  std::vector<std::string> pieces{std::string(text)};
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool IsUrl(std::string_view text) {
  return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://");
}

std::string ToUrlPath(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string AsciiLowerCopy(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = AsciiLower(c);
  return result;
}

std::string FormatHex8(uint32_t value) {
  // Eight digits and the terminating zero.
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%08X", static_cast<unsigned>(value));
  return buffer;
}

// The result points into the caller's characters, which must outlive it. The casts keep bytes
// above 0x7F, which a signed char would make negative and so strip.
std::string_view StripAsciiWhitespace(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

std::string FormatText(std::string_view pattern, std::initializer_list<TTextValue> values) {
  std::string out;
  out.reserve(pattern.size());
  const TTextValue* next = values.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A "%" at the very end has no kind and is copied as it stands. Inserted values are not
    // scanned again, so a "%s" inside a value stays text.
    const char kind = i + 1 < pattern.size() && pattern[i] == '%' ? pattern[i + 1] : '\0';
    if (kind == '%') {
      out += '%';
      ++i;
    } else if ((kind == 's' || kind == 'd') && next != values.end()) {
      out += (next++)->Text();
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string TextHash16(std::string_view text) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (const char c : text) {
    // The cast keeps the hash equal where char is signed and where it is not.
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  return FormatHex8(static_cast<uint32_t>(hash >> 32)) + FormatHex8(static_cast<uint32_t>(hash));
}

}  // namespace quor
