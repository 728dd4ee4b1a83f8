#include <windows.h>

#include <shellapi.h>

#include "shell/process.h"
#include "shell/wide_text_win.h"
#include "startup/program_arguments.h"

namespace quor {

// The wide command line, so arguments keep every character whatever the ANSI code page.
std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
    LocalFree(wide);
  }
  if (args.empty()) args.emplace_back();
  const std::string own = ExecutablePath();
  if (!own.empty()) args[0] = own;
  return args;
}

}  // namespace quor
