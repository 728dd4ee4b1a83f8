#pragma once
// A listening socket on 127.0.0.1 at a free port, for the in-process test servers that
// serve one raw descriptor themselves (TLS and HTTP/2 over OpenSSL).

#include <cstdint>

#include "shell/handles_posix.h"

namespace quor::test {

// Throws when no socket can listen; `port` gets the one it was given.
TScopedFd ListenOnLoopback(uint16_t& port);

}  // namespace quor::test
