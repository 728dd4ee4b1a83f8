#pragma once
// Requests to stop that reach a console program from outside: Ctrl+C, SIGTERM and SIGHUP
// on POSIX; Ctrl+C, Ctrl+Break and the console's closing (or the session's log-off or
// shut-down) on Windows. A program that watches them ends its work in order instead of
// being killed; questions it asks at the terminal give way to them.

#include <string>

namespace quor {

// From now on a stop request is noted (StopRequested) instead of ending the program.
void WatchStopRequests();
// A stop has been requested (since WatchStopRequests).
bool StopRequested();
// Waits up to `timeout_ms` for a stop request; true when one came (also before the call).
bool WaitForStopRequest(int timeout_ms);
// The program has finished what a stop asks of it. On Windows a console that is being
// closed ends the program once its handler returns: the handler waits for this (up to the
// few seconds the system allows). Elsewhere it does nothing.
void StopHandled();

enum class TConsoleRead { Line, TimedOut, Ended, Stopped };
// Waits up to `timeout_ms` (forever when 0) for a line on standard input, without its
// line end. A stop request ends the wait.
TConsoleRead ReadConsoleLine(std::string& line, int timeout_ms);

}  // namespace quor
