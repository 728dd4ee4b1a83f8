/*
 * Opens an IPv4 TCP socket bound to the loopback address alone, so a test server takes connections
 * from this machine without a fixed port number.
 */
#include "support/loopback_listener_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>

namespace quor::test {

TScopedFd ListenOnLoopback(uint16_t& port) {
  TScopedFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zero sin_port makes bind pick a free port; getsockname must follow to read it back.
  if (!listener ||
      ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.Get(), 16) != 0 ||
      ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on 127.0.0.1");
  port = ntohs(address.sin_port);
  return listener;
}

}  // namespace quor::test
