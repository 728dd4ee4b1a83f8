#pragma once
// What does TLS for the program, for --version.

#include <string>

namespace quor {

// "OpenSSL 3.0.15 3 Sep 2024" natively; the system's SChannel on Windows.
std::string TlsLibraryVersion();

}  // namespace quor
