#pragma once
// A connected byte stream to a server: a plain TCP connection, or TLS over one. The HTTP
// client speaks through this, so it never knows which it has.

#include <cstddef>
#include <memory>

#include "net/net_socket.h"

namespace quor {

class TNetChannel {
 public:
  virtual ~TNetChannel() = default;
  // Sends all bytes; throws TSocketError when it cannot.
  virtual void SendAll(const void* data, size_t size, int timeout_ms) = 0;
  // Receives up to `size` bytes; 0 when the peer has ended the stream.
  virtual size_t Receive(void* buffer, size_t size, int timeout_ms) = 0;
  // Makes the current wait and every later operation fail; callable from any thread.
  virtual void Stop() = 0;
  // The TCP connection underneath (buffer sizes, the peer's end).
  virtual TSocket& Socket() = 0;
  // Waits up to `timeout_ms` for something to receive: false when nothing came. Bytes that
  // the channel holds already count; a true may still mean a Receive that waits (a TLS
  // record that carries no data).
  virtual bool Readable(int timeout_ms) = 0;
  // The server agreed to speak HTTP/2 here (TLS's application protocol negotiation).
  virtual bool SpeaksHttp2() const { return false; }
};

// The plain form: the socket itself.
class TPlainChannel final : public TNetChannel {
 public:
  explicit TPlainChannel(TSocket socket) : socket_(std::move(socket)) {}
  void SendAll(const void* data, size_t size, int timeout_ms) override {
    socket_.SendAll(data, size, timeout_ms);
  }
  size_t Receive(void* buffer, size_t size, int timeout_ms) override {
    return socket_.Receive(buffer, size, timeout_ms);
  }
  void Stop() override { socket_.Stop(); }
  TSocket& Socket() override { return socket_; }
  bool Readable(int timeout_ms) override { return socket_.WaitReadable(timeout_ms); }

 private:
  TSocket socket_;
};

}  // namespace quor
