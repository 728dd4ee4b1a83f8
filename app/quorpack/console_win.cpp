#include <io.h>
#include <windows.h>

#include <cstdio>

#include "console.h"

namespace quor::pack {

bool PrepareConsole() {
  // File names are printed as UTF-8 whatever the system's code page.
  SetConsoleOutputCP(CP_UTF8);
  return _isatty(_fileno(stdout)) != 0;
}

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 20) return width;
  }
  return 80;
}

}  // namespace quor::pack
