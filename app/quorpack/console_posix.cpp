/*
 * Only asks whether standard output is a terminal; nothing is set up.
 */
#include <unistd.h>

#include "console.h"

namespace quor::pack {

bool PrepareConsole() {
  return ::isatty(STDOUT_FILENO) != 0;
}

}  // namespace quor::pack
