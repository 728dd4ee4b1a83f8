#pragma once
// The width of the terminal standard output goes to, for the console programs' progress
// lines.

namespace quor {

// Columns of the terminal; 80 when unknown or implausibly narrow.
int TerminalWidth();

}  // namespace quor
