#pragma once
// Texts for Win32 error codes. Included only by *_win.cpp files.

#include <windows.h>

#include <string>

namespace quor {

// The system's message for `error` (trimmed), or "error N" when it has none.
std::string SystemErrorText(DWORD error);

}  // namespace quor
