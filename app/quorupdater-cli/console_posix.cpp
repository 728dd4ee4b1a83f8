/*
 * Implements the console functions with POSIX calls: isatty, poll ahead of a blocking line read,
 * and a SIGINT handler.
 */
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <iostream>

#include "console.h"

namespace quor::cli {

bool PrepareConsole() { return ::isatty(STDOUT_FILENO) && ::isatty(STDIN_FILENO); }

bool ReadLineWithTimeout(std::string& line, int timeout_ms) {
  if (timeout_ms > 0) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // Zero is a time-out and a negative result an error; both give up without reading.
    if (::poll(&input, 1, timeout_ms) <= 0) return false;
  }
  return static_cast<bool>(std::getline(std::cin, line));
}

void OnInterrupt(void (*on_interrupt)()) {
  static void (*handler)() = nullptr;
  handler = on_interrupt;
  std::signal(SIGINT, [](int) { handler(); });
}

}  // namespace quor::cli
