#include <signal.h>
#include <unistd.h>

#include "kill_self.h"

namespace quor::test {

void KillSelf() {
  ::kill(::getpid(), SIGKILL);
  ::_exit(137);  // not reached
}

}  // namespace quor::test
