/*
 * Measures the visible window, not the screen buffer, which can be wider.
 */
#include <windows.h>

#include "shell/terminal_width.h"

namespace quor {

int TerminalWidth() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    // Both edges are inclusive: 0 and 119 make 120 columns.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 20) return width;
  }
  return 80;
}

}  // namespace quor
