/*
 * Copies argv, keeping its first element when the executable's path comes back empty.
 */
#include "startup/program_arguments.h"

#include "shell/process.h"

namespace quor {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // A program can be started with argc 0, yet element 0 must exist.
  if (args.empty()) args.emplace_back();
  const std::string own = ExecutablePath();
  if (!own.empty()) args[0] = own;
  return args;
}

}  // namespace quor
