#pragma once
// The terminal the console updater runs in.

#include <string>

namespace quor::cli {

// Prepares the console (UTF-8 output on Windows) and tells whether both standard output
// and standard input are a terminal a person sits at.
bool PrepareConsole();
// Waits up to `timeout_ms` (forever when 0) for a line on standard input. False on a
// time-out or the end of input.
bool ReadLineWithTimeout(std::string& line, int timeout_ms);
// Calls `on_interrupt` (from a signal context: it must only set an atomic flag) on Ctrl+C.
void OnInterrupt(void (*on_interrupt)());

}  // namespace quor::cli
