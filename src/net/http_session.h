#pragma once
// What the requests of one run share: connections kept open for the next request to the
// same server (through the same proxy), the proxy chosen for each server, the speed
// limit, and the count of connections opened. Every member is safe from any thread.
//
// Each connection is a line of requests answered in order. The request at the head of a
// line (its holder) is the only one that uses the connection: it writes every request of
// the line not yet written, its own among them, then reads its own answer. A request that
// may wait behind others joins the line of a connection that already answered one
// HTTP/1.1 request and kept itself open, so that its request goes out while earlier
// answers are still arriving (HTTP/1.1 pipelining): on a far server that saves a round
// trip per request. Only short answers wait behind each other, so a large file never holds
// up the small ones.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "net/http_url.h"
#include "net/net_channel.h"
#include "net/proxy_route.h"
#include "net/rate_limit.h"

namespace quor {

class THttpSession {
 public:
  using TClock = std::chrono::steady_clock;
  // Connections kept idle, over all servers, and how long one may wait: a server closes
  // idle connections after a while anyway, and one it has closed costs a failed request.
  static constexpr size_t kMaxIdle = 16;
  static constexpr std::chrono::seconds kMaxIdleTime{50};
  // Servers whose proxy is remembered; a run talks to a handful.
  static constexpr size_t kMaxKnownServers = 64;
  // Requests on one line, the one whose answer is being read included. A request that
  // joins while the holder reads goes out at the next turn, so a line carries about half
  // of this per round trip: sixteen keep a 40 ms, 100 Mbit/s link busy with small answers.
  static constexpr size_t kPipelineDepth = 16;

  // `max_bytes_per_second`: the speed limit over every transfer; 0 for none.
  explicit THttpSession(int64_t max_bytes_per_second = 0);
  ~THttpSession();
  THttpSession(const THttpSession&) = delete;
  THttpSession& operator=(const THttpSession&) = delete;

  struct TLine;
  // A request's place on a line.
  struct TPlace {
    std::shared_ptr<TLine> Line;
    uint64_t Id = 0;
    // The line has no connection yet: its holder opens one and hands it over (Opened).
    bool Opens = false;
  };

  // A place for `request` on `route` (scheme, server and proxy, as the client names
  // them): on an idle connection (the one kept last), on a new connection while fewer
  // than the bound are open to the route, or else behind other requests that may wait too
  // (only with `may_wait_behind`; with no bound, that before a new connection); otherwise
  // it waits for one of those (and while a request that may not wait behind others waits,
  // those that may do not take a place before it). Throws TSocketError when `stopped`
  // turns true (Wake) or `deadline` passes meanwhile.
  TPlace Enter(const std::string& route, const std::string& request, bool may_wait_behind,
               const std::atomic<bool>& stopped, std::optional<TClock::time_point> deadline);
  // Waits until the request at `place` heads its line: true. False when the line broke
  // before: nothing of its answer was read, and its place is gone. Throws as Enter does,
  // leaving the place.
  bool WaitTurn(const TPlace& place, const std::atomic<bool>& stopped,
                std::optional<TClock::time_point> deadline);
  void Opened(const TPlace& place, std::unique_ptr<TNetChannel> channel);

  // What the holder works with: the connection, the requests of the line not yet written
  // (now counted as written), and the bytes received past the answers read so far.
  struct TWork {
    TNetChannel* Channel = nullptr;
    std::string Unsent;
    std::string Pending;
    // The connection has carried an answer before.
    bool Reused = false;
  };
  TWork TakeWork(const TPlace& place);

  // The holder, after its answer: with `keep`, the connection carries on (`leftover`: what
  // was received past the answer; `pipelining`: the answer allows requests ahead).
  // Otherwise, or for a request that gives up its place before its turn once its request
  // was written, the line breaks: the connection closes once its holder has left, and the
  // requests behind go again elsewhere.
  void Leave(const TPlace& place, bool keep, std::string leftover = {}, bool pipelining = false);

  // Connections open at once to one route; 0: no bound.
  void SetMaxConnections(size_t per_route);
  // Wakes the requests waiting in Enter or WaitTurn, to look at their `stopped` flag.
  void Wake();
  void CloseIdle();

  // None without a speed limit. A request keeps the limit it took for as long as it runs.
  std::shared_ptr<TRateLimit> Limit() const;
  // From the next request on; 0 for none.
  void SetSpeedLimit(int64_t max_bytes_per_second);

  // The options' proxy setting (empty: the system's settings); from the next request on.
  void SetProxySetting(const std::string& configured);
  // The proxy for requests to `url`'s server, resolved once per server and setting (on
  // Windows a resolution may search the network). Throws TProxySettingError.
  std::optional<TProxy> ProxyFor(const std::string& url, const THttpUrl& parsed);

  // Requests placed behind another on a line, waiting for their turn.
  size_t Queued() const;
  // Requests waiting for a place.
  size_t Waiting() const;

  void CountOpened();
  // Connections opened by the requests of this session.
  size_t Opened() const;

 private:
  using TClosing = std::vector<std::unique_ptr<TNetChannel>>;
  // Closes the expired idle connections (into `closing`, to be closed outside the lock).
  void DropExpired(TClock::time_point now, TClosing& closing);
  void DropLine(const std::shared_ptr<TLine>& line, TClosing& closing);
  // Takes the place `place` out of its line (it gave up, or its line broke).
  void Remove(const TPlace& place, TClosing& closing);
  // The line that a request that may wait behind others joins; none when none has room.
  std::shared_ptr<TLine> LineWithRoom(const std::string& route) const;
  // A request waiting in Enter, counted for as long as this lives (under the lock).
  class TWaiting {
   public:
    TWaiting(THttpSession& session, const std::string& route, bool may_wait_behind);
    ~TWaiting();
    TWaiting(const TWaiting&) = delete;
    TWaiting& operator=(const TWaiting&) = delete;

   private:
    THttpSession& session_;
    std::string route_;
    bool alone_;
  };
  // Waits for a change, until `deadline`; throws when stopped or past it.
  void WaitChange(std::unique_lock<std::mutex>& lock, const std::atomic<bool>& stopped,
                  std::optional<TClock::time_point> deadline);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<TRateLimit> limit_;
  std::string proxy_setting_;
  std::map<std::string, std::optional<TProxy>> proxies_;  // by scheme and server
  std::vector<std::shared_ptr<TLine>> lines_;             // oldest first
  // Requests waiting in Enter for a connection of their own, by route.
  std::map<std::string, size_t> waiting_alone_;
  size_t waiting_ = 0;  // every request waiting in Enter
  size_t max_connections_ = 0;
  uint64_t next_id_ = 1;
  size_t opened_ = 0;
};

}  // namespace quor
