#pragma once
// The version of the XML library the program was built with, for --version.

#include <string>

namespace quor {

// "1.13": the pugixml compiled in.
std::string PugixmlLibraryVersion();

}  // namespace quor
