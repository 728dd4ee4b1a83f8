#pragma once
// A loopback TCP relay that behaves like a long, narrow link between a client and a server
// on this machine, for tests and benchmarks (the kernel here shapes no traffic).
//
// It listens on 127.0.0.1 (a free port) and forwards every connection it accepts to a
// target port on 127.0.0.1. The model, per direction:
//   - a bottleneck shared by every connection: bytes pass it in the order they were read,
//     at the configured rate, after a burst of at most kBurstBytes (a token bucket);
//   - then a delay of half the round-trip time, in order, before the bytes are written on;
//   - the end of a side's data (its FIN) travels the same way, after its last byte;
//   - setting up a connection costs one round trip: the relay accepts, connects to the
//     target at once, and moves no byte either way until the round-trip time has passed,
//     as a client waits for the answer to its SYN before it sends.
// A request and its answer therefore take one round trip more than on loopback, and the
// first on a new connection two. Slow start and losses are not modelled.
//
// Memory is bounded: a direction stops reading while its queue holds more than what the
// link carries in half a round trip plus a margin, and at most kMaxConnections are relayed
// at a time (later ones wait in the listener's backlog). A connection ends when both sides
// have ended their data, or at the first error on either side, when both are closed. Stop()
// ends everything promptly; the destructor stops and joins every thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "net/net_socket.h"

namespace quor::test {

struct TWanLinkSettings {
  uint16_t TargetPort = 0;  // on 127.0.0.1
  int RoundTripMs = 40;
  // Per direction, shared by every connection; 0: no limit.
  int64_t BytesPerSecond = 100'000'000 / 8;
};

class TWanLink {
 public:
  // The largest run of bytes the bottleneck lets through at once after an idle time.
  static constexpr int64_t kBurstBytes = 64 * 1024;
  static constexpr size_t kMaxConnections = 128;

  explicit TWanLink(const TWanLinkSettings& settings);
  ~TWanLink();
  TWanLink(const TWanLink&) = delete;
  TWanLink& operator=(const TWanLink&) = delete;

  uint16_t Port() const { return port_; }
  // Connections accepted since the start.
  size_t ConnectionsAccepted() const { return accepted_; }
  // Closes the listener and every relayed connection; callable from any thread, repeatable.
  void Stop();

 private:
  class TPacer;
  class TConnection;

  void AcceptLoop();
  // Joins and drops the connections that have ended; under mutex_.
  void ReapEndedConnections();

  const TWanLinkSettings settings_;
  std::unique_ptr<TPacer> to_server_;
  std::unique_ptr<TPacer> to_client_;
  TSocket listener_;
  uint16_t port_ = 0;
  std::atomic<size_t> accepted_{0};

  std::mutex mutex_;
  std::condition_variable changed_;  // a connection ended, or the relay is stopping
  bool stopping_ = false;
  std::list<std::unique_ptr<TConnection>> connections_;
  // Last: it is joined before the members it uses go away.
  std::jthread acceptor_;
};

}  // namespace quor::test
