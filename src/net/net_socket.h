#pragma once
// A thin TCP socket over BSD sockets or Winsock. Every wait has a time-out, and Stop()
// (safe from any thread) makes the current and every later operation fail at once.
// Failures throw TSocketError with a message that says what failed and a TNetFault that
// says what kind of failure it was.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quor {

// What kind of failure a network operation met: what the player is told (a text made
// where it is shown) and what the caller may try next follow from it.
enum class TNetFault {
  Other,        // none of those below
  Stopped,      // stopped from another thread (a cancel)
  Unresolved,   // the host name could not be resolved
  Unreachable,  // no connection could be made (refused, no route, no answer to it)
  TimedOut,     // a wait or the request's deadline passed
  Cut,          // the peer ended or reset the connection in the middle of an exchange
  Proxy,        // the proxy: no usable setting, a refusal, credentials asked for
  Insecure,     // the connection could not be secured (TTlsError says how)
};

class TSocketError : public std::runtime_error {
 public:
  explicit TSocketError(const std::string& what, TNetFault fault = TNetFault::Other)
      : std::runtime_error(what), fault_(fault) {}
  TNetFault Fault() const { return fault_; }

 private:
  TNetFault fault_;
};

class TSocketStopper;

class TSocket {
 public:
  TSocket();
  ~TSocket();
  TSocket(TSocket&&) noexcept;
  TSocket& operator=(TSocket&&) noexcept;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Resolves `host` and connects to the first address that answers.
  void Connect(const std::string& host, uint16_t port, int timeout_ms);
  // Sends all bytes.
  void SendAll(const void* data, size_t size, int timeout_ms);
  // Receives up to `size` bytes; 0 when the peer has closed the connection.
  size_t Receive(void* buffer, size_t size, int timeout_ms);
  // Waits up to `timeout_ms` for bytes (or the peer's end) to receive: false when none came
  // in that time. Fails like Receive on Stop() and on a broken connection.
  bool WaitReadable(int timeout_ms);
  // Sets the kernel's send and receive buffer sizes.
  void SetBufferSizes(int bytes);

  // Listening side (tests and tools): binds to 127.0.0.1 on `port` (0 picks a free one).
  void Listen(uint16_t port = 0);
  uint16_t LocalPort() const;
  // Waits for a connection; an invalid socket when stopped.
  TSocket Accept(int timeout_ms);

  // Ends the connection's sending side (the peer then sees the end of the data).
  void ShutdownSend();
  // Makes the current wait and every later operation fail; callable from any thread.
  void Stop();
  // What Stop() does, from any thread, for as long as the stopper lives: it keeps reaching
  // this socket after the socket has been moved elsewhere (into a TLS handshake, say), and
  // does nothing once the socket is gone.
  TSocketStopper Stopper() const;
  bool IsValid() const;

 private:
  friend class TSocketStopper;
  struct TStopSignal;
  struct TImpl;
  std::unique_ptr<TImpl> impl_;
};

class TSocketStopper {
 public:
  void Stop() const;

 private:
  friend class TSocket;
  std::shared_ptr<TSocket::TStopSignal> signal_;
};

}  // namespace quor
