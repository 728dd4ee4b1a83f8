#pragma once
// What the console programs write to and read from: a terminal a person watches, or a
// log, a pipe or a file; and whether progress may be drawn over with cursor escapes.

namespace quor {

struct TConsoleKind {
  bool OutputIsTerminal = false;  // standard output
  bool InputIsTerminal = false;   // standard input
  // Standard output takes cursor escapes ("\x1b[2K", "\x1b[2F") and carriage returns that
  // draw over a line: a terminal, not TERM=dumb, and on Windows a console that took its
  // escape processing. Elsewhere progress is plain lines.
  bool CursorEscapes = false;
};

// Prepares the console (UTF-8 on Windows, with escape processing where it has it) and
// tells what it is.
TConsoleKind PrepareConsole();

// The portable part of the rule: a terminal whose TERM (null when unset) is not "dumb".
bool CursorEscapesAllowed(bool output_is_terminal, const char* term);

}  // namespace quor
