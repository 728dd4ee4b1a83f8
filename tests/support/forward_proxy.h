#pragma once
// A forward HTTP proxy on 127.0.0.1 for tests. It takes absolute-form requests
// ("GET http://host:port/path HTTP/1.1"), sends each to the server over a connection of
// its own and relays the answer, and opens CONNECT tunnels that relay both ways until
// both sides have ended. A client connection stays open across requests while the
// client asks for that and each answer's length is known; an answer that runs to the
// server's close ends the client's connection too.
//
// It can require a Basic credential (407 with Proxy-Authenticate without it), and it
// records what it saw: connections accepted, request heads byte for byte (refused ones
// too), tunnels opened.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/net_socket.h"

namespace quor::test {

class TForwardProxy {
 public:
  TForwardProxy();
  ~TForwardProxy();
  TForwardProxy(const TForwardProxy&) = delete;
  TForwardProxy& operator=(const TForwardProxy&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT".
  std::string Address() const;
  // From now on every request must carry "Proxy-Authorization: Basic" with these.
  void RequireCredentials(const std::string& user, const std::string& password);
  // From now on a request that arrives ahead of the answer before it (pipelined) is never
  // answered: the proxy drops it and reads the connection to its end, as a proxy that
  // does not pipeline may.
  void AnswerOnlyTheFirstOfALine() { first_only_ = true; }
  // Connections on which it did so.
  size_t IgnoredLines() const { return ignored_lines_; }

  size_t ConnectionsAccepted() const { return accepted_; }
  size_t RequestCount() const;
  size_t TunnelsOpened() const { return tunnels_; }
  // Every request head received, from the request line to the blank line.
  std::vector<std::string> RequestHeads() const;
  // Waits until no connection is being served (at most 30 s); false if some still is.
  bool WaitUntilIdle();

 private:
  void AcceptLoop();
  void Serve(std::shared_ptr<TSocket> client);
  // Answers one absolute-form request; whether the client connection stays open.
  bool Forward(TSocket& client, const std::string& head);
  void Tunnel(TSocket& client, const std::string& authority, std::string& pending);
  // A socket the destructor stops; nullptr once the proxy is ending.
  std::shared_ptr<TSocket> NewSocket();
  bool Authorized(const std::string& head) const;

  TSocket listener_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::optional<std::string> credential_;  // "Basic <base64>" when one is required
  std::vector<std::string> heads_;
  // Every socket made, for the destructor to stop those still in use.
  std::vector<std::weak_ptr<TSocket>> sockets_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> tunnels_{0};
  std::atomic<bool> first_only_{false};
  std::atomic<size_t> ignored_lines_{0};
  size_t serving_ = 0;  // under mutex_
  std::condition_variable idle_;
  std::thread acceptor_;
};

}  // namespace quor::test
