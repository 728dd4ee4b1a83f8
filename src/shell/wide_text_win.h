#pragma once
// UTF-8 <-> UTF-16 at the Win32 boundary. Included only by *_win.cpp files.

#include <string>
#include <string_view>

namespace quor {

// Invalid UTF-8 sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string WideToUtf8(std::wstring_view text);

}  // namespace quor
