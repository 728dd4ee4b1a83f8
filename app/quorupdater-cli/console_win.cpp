/*
 * Implements the console functions on Windows; OnInterrupt stores the callback that ConsoleControl
 * runs when the system reports Ctrl+C or Ctrl+Break.
 */
#include <windows.h>
#include <io.h>

#include <iostream>

#include "console.h"

namespace quor::cli {
namespace {

void (*g_interrupt)() = nullptr;

BOOL WINAPI ConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  if (g_interrupt) g_interrupt();
  // TRUE marks the event as handled; otherwise the default handler would end the process before
  // the flag set by the callback is acted on.
  return TRUE;
}

}  // namespace

bool PrepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  return _isatty(_fileno(stdout)) && _isatty(_fileno(stdin));
}

bool ReadLineWithTimeout(std::string& line, int timeout_ms) {
  if (timeout_ms > 0 &&
      WaitForSingleObject(GetStdHandle(STD_INPUT_HANDLE), static_cast<DWORD>(timeout_ms)) !=
          WAIT_OBJECT_0)
    return false;
  return static_cast<bool>(std::getline(std::cin, line));
}

void OnInterrupt(void (*on_interrupt)()) {
  g_interrupt = on_interrupt;
  SetConsoleCtrlHandler(&ConsoleControl, TRUE);
}

}  // namespace quor::cli
