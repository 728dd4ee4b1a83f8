// Winsock sockets in non-blocking mode, each with two events: one for its network events
// (WSAEventSelect) and one that Stop() signals, so every wait ends on either.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <mutex>

#include "net/net_socket.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "shell/win_error_win.h"

namespace quor {
namespace {

void EnsureWinsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

struct TSocketTraits {
  using Handle = SOCKET;
  static Handle Invalid() { return INVALID_SOCKET; }
  static void Close(Handle s) { CloseKeepingLastError<&closesocket>(s); }
};
using TScopedSocket = TScopedHandle<TSocketTraits>;
// WSA_INVALID_EVENT is the null handle.
using TScopedWsaEvent = TScopedHandle<TNullHandleTraits<WSAEVENT, &WSACloseEvent>>;

}  // namespace

// Shared with the socket's stoppers, so that a stop can reach the socket wherever it has
// been moved.
struct TSocket::TStopSignal {
  TScopedWsaEvent event{WSACreateEvent()};
  std::atomic<bool> raised{false};

  void Raise() {
    raised = true;
    WSASetEvent(event.Get());
  }
};

struct TSocket::TImpl {
  // Closed in the reverse order: the socket, then its network event, the stop event last
  // (or later, while a stopper holds it).
  std::shared_ptr<TStopSignal> stop;
  TScopedWsaEvent network;
  TScopedSocket socket;

  TImpl() {
    EnsureWinsock();
    stop = std::make_shared<TStopSignal>();
  }

  bool Stopped() const { return stop->raised; }

  void Close() {
    socket.Reset();
    network.Reset();
  }

  [[noreturn]] void Fail(const std::string& what, int error = WSAGetLastError()) const {
    if (Stopped()) throw TSocketError(what + ": stopped", TNetFault::Stopped);
    const bool cut = error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN;
    throw TSocketError(what + ": " + SystemErrorText(static_cast<DWORD>(error)),
                       cut                     ? TNetFault::Cut
                       : error == WSAETIMEDOUT ? TNetFault::TimedOut
                                               : TNetFault::Other);
  }

  // Non-blocking mode with the network event armed for everything we wait on.
  void Adopt(SOCKET s) {
    socket.Reset(s);
    network.Reset(WSACreateEvent());
    if (WSAEventSelect(socket.Get(), network.Get(),
                       FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE | FD_ACCEPT) != 0)
      Fail("WSAEventSelect");
  }

  void Wait(int timeout_ms, const char* what) {
    if (Stopped()) Fail(what);
    WSAEVENT events[2] = {network.Get(), stop->event.Get()};
    const DWORD result =
        WSAWaitForMultipleEvents(2, events, FALSE, static_cast<DWORD>(timeout_ms), FALSE);
    if (result == WSA_WAIT_TIMEOUT)
      throw TSocketError(std::string(what) + ": timed out", TNetFault::TimedOut);
    if (result != WSA_WAIT_EVENT_0 || Stopped()) Fail(what);
    WSANETWORKEVENTS happened{};
    WSAEnumNetworkEvents(socket.Get(), network.Get(), &happened);  // resets the network event
  }
};

TSocket::TSocket() : impl_(std::make_unique<TImpl>()) {}
TSocket::~TSocket() = default;
TSocket::TSocket(TSocket&&) noexcept = default;
TSocket& TSocket::operator=(TSocket&&) noexcept = default;

bool TSocket::IsValid() const {
  return impl_ && impl_->socket.IsValid();
}

void TSocket::Connect(const std::string& host, uint16_t port, int timeout_ms) {
  if (impl_->Stopped()) impl_->Fail("connect");
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfoW* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int error =
          GetAddrInfoW(Utf8ToWide(host).c_str(), Utf8ToWide(service).c_str(), &hints, &found);
      error != 0)
    throw TSocketError("Cannot resolve " + host + ": " + SystemErrorText(static_cast<DWORD>(error)),
                       TNetFault::Unresolved);
  std::unique_ptr<addrinfoW, void (*)(addrinfoW*)> addresses(found, FreeAddrInfoW);
  std::string last_error = "no address";
  for (const addrinfoW* address = found; address; address = address->ai_next) {
    impl_->Close();
    const SOCKET s = WSASocketW(address->ai_family, address->ai_socktype, address->ai_protocol,
                                nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) continue;
    impl_->Adopt(s);
    // An IPv4-mapped IPv6 address ("::ffff:127.0.0.1") reaches the IPv4 host, as natively.
    if (address->ai_family == AF_INET6) {
      const DWORD v6_only = 0;
      setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6_only),
                 sizeof v6_only);
    }
    if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) == 0) return;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      last_error = SystemErrorText(static_cast<DWORD>(WSAGetLastError()));
      continue;
    }
    // Wait until the connection either stands or has failed.
    for (;;) {
      try {
        impl_->Wait(timeout_ms, "connect");
      } catch (const TSocketError& error) {
        if (impl_->Stopped()) throw;
        last_error = error.what();
        break;
      }
      int error = 0;
      int length = sizeof error;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
      if (error != 0) {
        last_error = SystemErrorText(static_cast<DWORD>(error));
        break;
      }
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(s, &writable);
      timeval now{0, 0};
      if (select(0, nullptr, &writable, nullptr, &now) == 1) return;
    }
  }
  impl_->Close();
  throw TSocketError("Cannot connect to " + host + ":" + service + ": " + last_error,
                     TNetFault::Unreachable);
}

void TSocket::SendAll(const void* data, size_t size, int timeout_ms) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (impl_->Stopped()) impl_->Fail("send");
    const int chunk = static_cast<int>(size < (1u << 30) ? size : (1u << 30));
    const int sent = send(impl_->socket.Get(), bytes, chunk, 0);
    if (sent > 0) {
      bytes += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      impl_->Wait(timeout_ms, "send");
    } else {
      impl_->Fail("send");
    }
  }
}

bool TSocket::WaitReadable(int timeout_ms) {
  if (impl_->Stopped()) impl_->Fail("receive");
  // Only short waits come here (a connection that also waits for work of its own), so a
  // select that a Stop() does not cut short is enough.
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(impl_->socket.Get(), &readable);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int ready = select(0, &readable, nullptr, nullptr, &limit);
  if (ready == SOCKET_ERROR) impl_->Fail("receive");
  if (impl_->Stopped()) impl_->Fail("receive");
  return ready > 0;
}

size_t TSocket::Receive(void* buffer, size_t size, int timeout_ms) {
  for (;;) {
    if (impl_->Stopped()) impl_->Fail("receive");
    const int chunk = static_cast<int>(size < (1u << 30) ? size : (1u << 30));
    const int got = recv(impl_->socket.Get(), static_cast<char*>(buffer), chunk, 0);
    if (got >= 0) return static_cast<size_t>(got);
    if (WSAGetLastError() != WSAEWOULDBLOCK) impl_->Fail("receive");
    impl_->Wait(timeout_ms, "receive");
  }
}

void TSocket::SetBufferSizes(int bytes) {
  setsockopt(impl_->socket.Get(), SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes),
             sizeof bytes);
  setsockopt(impl_->socket.Get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
             sizeof bytes);
}

void TSocket::Listen(uint16_t port) {
  const SOCKET s =
      WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) impl_->Fail("socket");
  impl_->Adopt(s);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) impl_->Fail("bind");
  if (listen(s, 64) != 0) impl_->Fail("listen");
}

uint16_t TSocket::LocalPort() const {
  sockaddr_in address{};
  int length = sizeof address;
  getsockname(impl_->socket.Get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TSocket TSocket::Accept(int timeout_ms) {
  TSocket accepted;
  for (;;) {
    const SOCKET s = accept(impl_->socket.Get(), nullptr, nullptr);
    if (s != INVALID_SOCKET) {
      // An accepted socket inherits the listener's event selection; give it its own.
      WSAEventSelect(s, nullptr, 0);
      accepted.impl_->Adopt(s);
      return accepted;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return accepted;
    try {
      impl_->Wait(timeout_ms, "accept");
    } catch (const TSocketError&) {
      return accepted;
    }
  }
}

void TSocket::ShutdownSend() {
  if (IsValid()) shutdown(impl_->socket.Get(), SD_SEND);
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
