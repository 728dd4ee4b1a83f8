#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "shell/console_kind.h"

namespace quor {
namespace {

// Asks the console to read escapes as commands (Windows 10 and later); an older console
// would print them.
bool TakesEscapes() {
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(output, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

TConsoleKind PrepareConsole() {
  // Names and messages are printed as UTF-8 whatever the system's code page.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  TConsoleKind kind;
  kind.OutputIsTerminal = _isatty(_fileno(stdout)) != 0;
  kind.InputIsTerminal = _isatty(_fileno(stdin)) != 0;
  kind.CursorEscapes =
      CursorEscapesAllowed(kind.OutputIsTerminal, std::getenv("TERM")) && TakesEscapes();
  return kind;
}

}  // namespace quor
