/*
 * Looks the code up in Windows' own message table and returns the text as UTF-8.
 */
#include "shell/win_error_win.h"

#include <iterator>

#include "shell/wide_text_win.h"

namespace quor {

std::string SystemErrorText(DWORD error) {
  wchar_t buffer[512];
  // Inserts stay as written, because no arguments are passed to fill a "%1" in a message.
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer message.
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                        buffer[length - 1] == L' ' || buffer[length - 1] == L'.'))
    --length;
  if (length == 0) return "error " + std::to_string(error);
  return WideToUtf8(std::wstring_view(buffer, length));
}

}  // namespace quor
