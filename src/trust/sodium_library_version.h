#pragma once
// The version of the signature library the program runs with, for --version.

#include <string>

namespace quor {

// "1.0.18": the libsodium linked in.
std::string SodiumLibraryVersion();

}  // namespace quor
