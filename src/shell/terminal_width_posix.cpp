/*
 * Takes the width from the terminal driver; a redirected output has none and gives 80.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include "shell/terminal_width.h"

namespace quor {

int TerminalWidth() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) return size.ws_col;
  return 80;
}

}  // namespace quor
