#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "net/net_socket.h"
#include "shell/handles_posix.h"

namespace quor {

// Shared with the socket's stoppers, so that a stop can reach the socket wherever it has
// been moved.
struct TSocket::TStopSignal {
  TScopedFd event{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  std::atomic<bool> raised{false};

  void Raise() {
    raised = true;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(event.Get(), &one, sizeof one);
  }
};

struct TSocket::TImpl {
  TScopedFd fd;
  const std::shared_ptr<TStopSignal> stop = std::make_shared<TStopSignal>();

  bool Stopped() const { return stop->raised; }

  [[noreturn]] void Fail(const std::string& what, int error = errno) const {
    if (Stopped()) throw TSocketError(what + ": stopped", TNetFault::Stopped);
    const bool cut = error == ECONNRESET || error == EPIPE || error == ECONNABORTED;
    throw TSocketError(what + ": " + std::strerror(error), cut ? TNetFault::Cut
                                                           : error == ETIMEDOUT
                                                               ? TNetFault::TimedOut
                                                               : TNetFault::Other);
  }

  // Waits until the socket is ready for `events`; fails on time-out or Stop().
  void WaitFor(short events, int timeout_ms, const char* what) const {
    for (;;) {
      if (Stopped()) Fail(what);
      pollfd fds[2] = {{fd.Get(), events, 0}, {stop->event.Get(), POLLIN, 0}};
      const int ready = ::poll(fds, 2, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) Fail(what);
      if (ready == 0) throw TSocketError(std::string(what) + ": timed out", TNetFault::TimedOut);
      if (fds[1].revents) Fail(what);
      return;
    }
  }

  void MakeNonBlocking() const {
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    ::fcntl(fd.Get(), F_SETFL, flags | O_NONBLOCK);
  }
};

TSocket::TSocket() : impl_(std::make_unique<TImpl>()) {}
TSocket::~TSocket() = default;
TSocket::TSocket(TSocket&&) noexcept = default;
TSocket& TSocket::operator=(TSocket&&) noexcept = default;

bool TSocket::IsValid() const {
  return impl_ && impl_->fd.IsValid();
}

void TSocket::Connect(const std::string& host, uint16_t port, int timeout_ms) {
  if (impl_->Stopped()) impl_->Fail("connect");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); error != 0)
    throw TSocketError("Cannot resolve " + host + ": " + ::gai_strerror(error),
                       TNetFault::Unresolved);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
  std::string last_error = "no address";
  for (const addrinfo* address = found; address; address = address->ai_next) {
    impl_->fd.Reset(
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
    if (!impl_->fd) continue;
    impl_->MakeNonBlocking();
    if (::connect(impl_->fd.Get(), address->ai_addr, address->ai_addrlen) == 0) return;
    if (errno == EINPROGRESS) {
      try {
        impl_->WaitFor(POLLOUT, timeout_ms, "connect");
      } catch (const TSocketError& error) {
        if (impl_->Stopped()) throw;
        last_error = error.what();
        continue;
      }
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(impl_->fd.Get(), SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == 0) return;
      last_error = std::strerror(error);
    } else {
      last_error = std::strerror(errno);
    }
  }
  impl_->fd.Reset();
  throw TSocketError("Cannot connect to " + host + ":" + service + ": " + last_error,
                     TNetFault::Unreachable);
}

void TSocket::SendAll(const void* data, size_t size, int timeout_ms) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (impl_->Stopped()) impl_->Fail("send");
    const ssize_t sent = ::send(impl_->fd.Get(), bytes, size, MSG_NOSIGNAL);
    if (sent > 0) {
      bytes += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      impl_->WaitFor(POLLOUT, timeout_ms, "send");
    } else if (!(sent < 0 && errno == EINTR)) {
      impl_->Fail("send");
    }
  }
}

bool TSocket::WaitReadable(int timeout_ms) {
  try {
    impl_->WaitFor(POLLIN, timeout_ms, "receive");
    return true;
  } catch (const TSocketError& error) {
    if (error.Fault() == TNetFault::TimedOut && !impl_->Stopped()) return false;
    throw;
  }
}

size_t TSocket::Receive(void* buffer, size_t size, int timeout_ms) {
  for (;;) {
    if (impl_->Stopped()) impl_->Fail("receive");
    const ssize_t got = ::recv(impl_->fd.Get(), buffer, size, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      impl_->WaitFor(POLLIN, timeout_ms, "receive");
    } else if (errno != EINTR) {
      impl_->Fail("receive");
    }
  }
}

void TSocket::SetBufferSizes(int bytes) {
  ::setsockopt(impl_->fd.Get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  ::setsockopt(impl_->fd.Get(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void TSocket::Listen(uint16_t port) {
  impl_->fd.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!impl_->fd) impl_->Fail("socket");
  const int yes = 1;
  ::setsockopt(impl_->fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl_->fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    impl_->Fail("bind");
  if (::listen(impl_->fd.Get(), 64) != 0) impl_->Fail("listen");
  impl_->MakeNonBlocking();
}

uint16_t TSocket::LocalPort() const {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(impl_->fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TSocket TSocket::Accept(int timeout_ms) {
  TSocket accepted;
  for (;;) {
    try {
      impl_->WaitFor(POLLIN, timeout_ms, "accept");
    } catch (const TSocketError&) {
      return accepted;
    }
    const int fd = ::accept4(impl_->fd.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      accepted.impl_->fd.Reset(fd);
      return accepted;
    }
  }
}

void TSocket::ShutdownSend() {
  if (IsValid()) ::shutdown(impl_->fd.Get(), SHUT_WR);
}

void TSocket::Stop() {
  impl_->stop->Raise();
}

TSocketStopper TSocket::Stopper() const {
  TSocketStopper stopper;
  stopper.signal_ = impl_->stop;
  return stopper;
}

void TSocketStopper::Stop() const {
  if (signal_) signal_->Raise();
}

}  // namespace quor
