#include <sys/ioctl.h>
#include <unistd.h>

#include "console.h"

namespace quor::pack {

bool PrepareConsole() {
  return ::isatty(STDOUT_FILENO) != 0;
}

int TerminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

}  // namespace quor::pack
