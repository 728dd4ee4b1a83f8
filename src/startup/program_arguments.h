#pragma once
// The command line as the program received it.

#include <string>
#include <vector>

namespace quor {

// The program's arguments as UTF-8, element 0 replaced by the executable's full path.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace quor
