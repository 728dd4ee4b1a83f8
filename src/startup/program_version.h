#pragma once
// What --version prints.

#include <string>
#include <string_view>

namespace quor {

// "PROGRAM VERSION (built YYYY-MM-DD)", then a line per library the program runs with:
// liblzma, libzstd, libsodium, pugixml and what does its TLS.
std::string VersionText(std::string_view program);

}  // namespace quor
