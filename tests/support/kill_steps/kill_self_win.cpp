#include <windows.h>

#include "kill_self.h"

namespace quor::test {

void KillSelf() {
  TerminateProcess(GetCurrentProcess(), 137);
  ExitProcess(137);  // not reached
}

}  // namespace quor::test
