#pragma once
// The versions of the compression libraries the program runs with, for --version.

#include <string>

namespace quor {

// "5.4.1": the liblzma linked in.
std::string LzmaLibraryVersion();
// "1.5.4": the libzstd linked in.
std::string ZstdLibraryVersion();

}  // namespace quor
