#include <windows.h>

#include <cstdlib>
#include <string>

#include "kill_self.h"

namespace quor::test {

void KillSelf() {
  // Under Wine a process that terminates itself from one of several busy threads can hang
  // in its own exit. With QUOR_KILL_MARKER set, the caller (the kill sweep) kills it from
  // outside instead, as soon as the marker appears; this thread waits for that.
  if (const wchar_t* marker = _wgetenv(L"QUOR_KILL_MARKER")) {
    const HANDLE file = CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    for (;;) Sleep(INFINITE);
  }
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);  // not reached
}

}  // namespace quor::test
