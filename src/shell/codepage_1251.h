#pragma once
// Conversions between UTF-8 (the program's text) and code page 1251, the 8-bit
// Cyrillic form that some peers and stored documents use.

#include <string>
#include <string_view>

namespace quor {

bool IsValidUtf8(std::string_view text);

// Every byte maps to one character (0x98, unassigned, maps to U+0098).
std::string Cp1251ToUtf8(std::string_view bytes);

// Characters without a code page 1251 form become '?' and clear *lossless.
std::string Utf8ToCp1251(std::string_view text, bool* lossless = nullptr);

// Decodes one UTF-8 sequence at text[pos], advancing pos. A byte that does not start
// a valid sequence decodes to 0xDC00 + byte (so every input byte is kept distinct).
char32_t DecodeUtf8At(std::string_view text, size_t& pos);

void AppendUtf8(std::string& out, char32_t code_point);

}  // namespace quor
