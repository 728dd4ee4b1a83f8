#include <io.h>
#include <windows.h>

#include <cstdio>

#include "console.h"

namespace quor::pack {

bool PrepareConsole() {
  // File names are printed as UTF-8 whatever the system's code page.
  SetConsoleOutputCP(CP_UTF8);
  return _isatty(_fileno(stdout)) != 0;
}

}  // namespace quor::pack
