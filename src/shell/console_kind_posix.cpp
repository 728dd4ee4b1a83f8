/*
 * Detects terminals with isatty, each stream on its own.
 */
#include <unistd.h>

#include <cstdlib>

#include "shell/console_kind.h"

namespace quor {

TConsoleKind PrepareConsole() {
  TConsoleKind kind;
  kind.OutputIsTerminal = ::isatty(STDOUT_FILENO) != 0;
  kind.InputIsTerminal = ::isatty(STDIN_FILENO) != 0;
  // Redirected input alone does not turn escapes off.
  kind.CursorEscapes = CursorEscapesAllowed(kind.OutputIsTerminal, std::getenv("TERM"));
  return kind;
}

}  // namespace quor
