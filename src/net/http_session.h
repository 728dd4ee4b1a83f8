#pragma once
// What the requests of one run share: connections kept open for the next request to the
// same server (through the same proxy), the proxy chosen for each server, the speed
// limit, and the count of connections opened. Every member is safe from any thread.
//
// Each connection is a line of requests answered in order, served by one thread of the
// workers' pool while it has requests: it takes the request at the head of the line, which
// writes every request of the line not yet written, its own among them, and reads its own
// answer, and so on down the line. A request has no thread of its own: it waits in the
// session, for a place and then for its turn, and is ended (TRequest::Ended) by the thread
// that served it, or by the session's keeper when it stopped or ran out of time while it
// waited. So the threads a run needs for its downloads are one per connection, whatever
// the number of requests waiting.
//
// A request that may wait behind others joins the line of a connection that already
// answered one HTTP/1.1 request and kept itself open, so that its request goes out while
// earlier answers are still arriving (HTTP/1.1 pipelining): on a far server that saves a
// round trip per request. Only short answers wait behind each other, so a large file never
// holds up the small ones, and nothing waits behind others through a proxy that reads the
// requests itself (a plain-HTTP proxy; a tunnel only carries them).
//
// Pipelining steps back by itself: a server or middlebox that closes or cuts a line before
// it answered any request written ahead on it, or leaves one unanswered for
// kAheadAnswerWait, gets no request written ahead for the rest of the session; the
// requests of the line go again on connections of their own, so no request fails for it.
//
// A TLS connection offers HTTP/2, and one that the server takes it on is a line of another
// kind: its requests are streams, all under way at once up to the server's limit, served
// by the line's thread (THttp2Connection). A server is given one such connection for the
// run's requests; until the first TLS connection to a server stands, the requests to it
// wait for it rather than open more, since it may carry them all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/http2_connection.h"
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
  // Requests of one route that may wait for a place on top of those placed (HasRoom):
  // they cost no thread, and fill a line the moment it takes more, without a round trip
  // lost to the caller handing over the next ones.
  static constexpr size_t kMaxWaiting = kPipelineDepth;
  // The wait for the start of an answer to a request written ahead (SetAheadAnswerWait):
  // a server that pipelines answers it right after the one before, so a few seconds say
  // it never will.
  static constexpr std::chrono::milliseconds kAheadAnswerWait{3000};

  // What the holder of a turn works with: the connection, the requests of the line not
  // yet written (now counted as written), and the bytes received past the answers read so
  // far.
  struct TWork {
    TNetChannel* Channel = nullptr;
    std::string Unsent;
    std::string Pending;
    // The connection has carried an answer before.
    bool Reused = false;
    // The request was written ahead of an earlier answer (pipelined), and how long the
    // first byte of its answer may then take (0: no bound of its own); a server or
    // middlebox that drops pipelined requests never answers it.
    bool Ahead = false;
    int AheadAnswerWaitMs = 0;
  };

  // How a turn ended.
  struct TTurnEnd {
    enum class TKind {
      Answered,  // the answer was read (perhaps not to its end: see Keep)
      Failed,    // the request ended without an answer it can use; the line breaks
      Stale,     // a kept connection failed before any byte of the answer: it goes again
      // The connection the request opened speaks HTTP/2: nothing was sent; the request
      // goes as a stream of it instead.
      Multiplexed,
    };
    TKind Kind = TKind::Failed;
    // The connection carries on (`Leftover`: what was received past the answer;
    // `Pipelining`: the answer allows requests ahead of it).
    bool Keep = false;
    std::string Leftover;
    bool Pipelining = false;
    // Stale because the answer of a request written ahead did not start in time.
    bool AheadUnanswered = false;
    // Answered, and the body ended where its head said (its length or its last chunk): a
    // body that the connection's end closed may have been cut.
    bool Whole = false;
  };

  class TTurn;
  // What the session needs of a request (the HTTP client is one). The session calls these
  // on its own threads, one at a time, and never after Ended.
  class TRequest {
   public:
    // Its address (encoded) and its parts.
    virtual const std::string& Url() const = 0;
    virtual const THttpUrl& Parsed() const = 0;
    // Its answer is expected to be short: it may wait behind others on a line.
    virtual bool ShortAnswer() const = 0;
    // When it must have ended; none: no bound while it waits.
    virtual std::optional<TClock::time_point> Deadline() const = 0;
    // Its Stop was called (it then also calls THttpSession::Stop).
    virtual bool Stopped() const = 0;
    // The request bytes through `proxy` (none: straight to the server), and the proxy its
    // connection is to be opened through.
    virtual std::string Prepare(const std::optional<TProxy>& proxy) = 0;
    // Its turn at the head of its line, on the thread that serves the line: opens the
    // connection when the turn says so, writes what the line has not written and reads
    // its answer. Never throws.
    virtual TTurnEnd Serve(TTurn& turn) noexcept = 0;
    // The request is over: after a turn that did not send it again (`failure` empty), or
    // without a turn: stopped, past its deadline, or its proxy setting unusable (a
    // TSocketError in `failure`). Called once, outside the session's lock; nothing of the
    // session refers to the request any more, and the request may be destroyed as soon
    // as this is under way.
    virtual void Ended(std::exception_ptr failure) noexcept = 0;

    // On an HTTP/2 connection, in place of Serve: the request as header fields (the
    // pseudo-fields first), what its answer goes to, how long the answer may pause, and
    // the end of its stream (`failure` none: the answer arrived whole), before Ended.
    virtual THttpFields StreamFields() const = 0;
    virtual THttp2Stream& Stream() = 0;
    virtual int IdleTimeoutMs() const = 0;
    virtual void StreamEnded(std::exception_ptr failure) noexcept = 0;

   protected:
    ~TRequest() = default;
  };

  // `max_bytes_per_second`: the speed limit over every transfer; 0 for none.
  explicit THttpSession(int64_t max_bytes_per_second = 0);
  // Every request handed over must have ended before; waits for the session's threads.
  ~THttpSession();
  THttpSession(const THttpSession&) = delete;
  THttpSession& operator=(const THttpSession&) = delete;

  // Hands `request` over; it is served once it has a place and its turn, and Ended once
  // it is over (also before Submit returns: a request already stopped). A place is: an
  // idle connection (the one kept last), a new connection while fewer than the bound are
  // open to its route, or else, for a short answer not through a plain-HTTP proxy, a
  // place behind others on a line with room (with no bound: that before a new
  // connection). Otherwise it waits for one of those, in the order of arrival; while a
  // request that may not wait behind others waits, those that may do not take a place
  // before it.
  void Submit(TRequest& request);
  // Ends a request that waits for a place or its turn (it must have been stopped: Stopped
  // true), at once; one being served stops through its own connection.
  void Stop(TRequest& request);

  // Whether a request for `url` (encoded), with a short answer or not, has room: a place
  // now by the rule Submit places it with, or else fewer than kMaxWaiting requests of its
  // route waiting for one.
  bool HasRoom(const std::string& url, bool short_answer) const;

  // Connections open at once to one route; 0: no bound.
  void SetMaxConnections(size_t per_route);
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

  // How long the answer of a request written ahead of an earlier one may take to start
  // once its turn has come, before the server is taken to have dropped it; 0: TimeoutMs.
  void SetAheadAnswerWait(std::chrono::milliseconds wait);
  // Whether requests to `url`'s server (encoded) have stopped waiting behind others for
  // the rest of the session: it dropped, cut or never answered requests written ahead.
  bool SteppedBack(const std::string& url) const;
  // Requests to `url`'s server stop waiting behind others from now on: the caller found
  // an answer to one written ahead wrong (its checksum), which only it can tell.
  void StepBackFrom(const std::string& url);

  // Requests placed behind another on a line, waiting for their turn.
  size_t Queued() const;
  // Requests waiting for a place (their proxy being looked up included).
  size_t Waiting() const;

  void CountOpened();
  // Connections opened by the requests of this session.
  size_t Opened() const;

  struct TLine;
  // A request's turn at the head of its line (see TRequest::Serve).
  class TTurn {
   public:
    // The line has no connection yet: the request opens one and hands it over.
    bool Opens() const;
    // `timeout_ms` bounds each wait of an HTTP/2 connection's sends.
    void Opened(std::unique_ptr<TNetChannel> channel, int timeout_ms);
    // The line's connection speaks HTTP/2 (see TTurnEnd::TKind::Multiplexed).
    bool Multiplexed() const;
    TWork Take();

   private:
    friend class THttpSession;
    TTurn(THttpSession& session, TLine& line) : session_(session), line_(line) {}
    THttpSession& session_;
    TLine& line_;
  };

 private:
  // A request as the session holds it until it ends.
  struct TEntry {
    TRequest* Request = nullptr;
    std::string Route;
    std::string Bytes;
    // May wait behind others: a short answer, not through a plain-HTTP proxy, and not
    // sent again after a line broke or a kept connection failed.
    bool MayWaitBehind = false;
    std::optional<TClock::time_point> Deadline;
    bool Sent = false;     // on a line: written (perhaps ahead of the answers before it)
    bool Ahead = false;    // on a line: written while an answer before it was unread
    bool Serving = false;  // on a line: its turn is under way (HTTP/2: its stream)
    bool Retried = false;  // went again after an HTTP/2 connection did nothing with it
  };
  // A request waiting for its server's proxy, and one that ends without a turn.
  struct TUnplaced {
    TRequest* Request = nullptr;
    std::exception_ptr Failure;
  };
  // What is done once the lock is let go: connections closed, requests ended.
  struct TAfterLock {
    std::vector<std::unique_ptr<TNetChannel>> Closing;
    std::vector<TUnplaced> Ending;
    // A session thread that is done with its own work serves the first line that needs a
    // thread itself (Adopted), rather than start another.
    bool MayAdopt = false;
    std::shared_ptr<TLine> Adopted;
    ~TAfterLock();
  };

  // Under the lock, from here on.
  // Closes the expired idle connections.
  void DropExpired(TClock::time_point now, TAfterLock& after);
  void DropLine(const std::shared_ptr<TLine>& line, TAfterLock& after);
  // The line that a request that may wait behind others joins; none when none has room.
  std::shared_ptr<TLine> LineWithRoom(const std::string& route) const;
  // Where a request of `route` would go now: a line (`opens`: a new one), or none.
  std::shared_ptr<TLine> FindPlace(const std::string& route, bool may_wait_behind,
                                   bool& opens) const;
  // The entry of a request whose proxy is known: placed, or waiting for a place.
  TEntry MakeEntry(TRequest& request, const std::optional<TProxy>& proxy) const;
  // Places `entry`, or queues it (at the front: it was there first).
  void Place(TEntry entry, bool first_in_line, TAfterLock& after);
  // Places `entry` when it has a place now.
  bool TryPlace(TEntry& entry, TAfterLock& after);
  // Gives waiting requests the places that came free.
  void PlaceWaiting(TAfterLock& after);
  void StartServing(const std::shared_ptr<TLine>& line, TAfterLock& after);
  // Takes a request that waits out of wherever it waits; false when it does not wait (it
  // is being served, or not the session's).
  bool TakeWaiting(TRequest& request, TAfterLock& after);
  // Ends the requests whose deadline passed while they wait for a place or their turn; the
  // earliest deadline still to come.
  std::optional<TClock::time_point> ExpireWaiting(TClock::time_point now, TAfterLock& after);
  // Ends a request by the keeper (or, without one, once the lock is let go).
  void EndLater(TRequest& request, std::exception_ptr failure, TAfterLock& after);
  void EnsureKeeper();
  void CountWaitingAlone(const TEntry& entry, int change);
  // From now on nothing of `route` waits behind others.
  void StepBack(const std::string& route);
  bool SteppedBackRoute(const std::string& route) const;

  // The threads of the session: one per line with requests, the keeper (ends requests
  // that stopped or ran out of time while waiting), and one per server whose proxy is
  // being looked up.
  void ServeLine(std::shared_ptr<TLine> line);
  // After the turn of `served` at the head of `line`: the line goes on, or breaks and its
  // requests go again elsewhere; places that came free are given.
  void EndTurn(const std::shared_ptr<TLine>& line, TRequest& served, TTurnEnd end,
               TAfterLock& after);
  // Serves an HTTP/2 line for as long as it has requests.
  void ServeMultiplexed(const std::shared_ptr<TLine>& line);
  // Under the lock: the multiplexed line of `route` that takes more streams; none.
  std::shared_ptr<TLine> MultiplexedLine(const std::string& route) const;
  // Under the lock: a TLS connection of `route` is being opened while nothing is known of
  // what the server speaks.
  bool AwaitsFirstConnection(const std::string& route) const;
  // Under the lock: puts requests that go again first in the waiting order.
  void PlaceAgain(std::vector<TEntry> again, TAfterLock& after);
  void Keep();
  void Resolve(std::string server, std::string url, THttpUrl parsed);
  bool StartJob(std::function<void()> job);
  void JobEnded();

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // the keeper's wake-up, and the end of a job
  std::shared_ptr<TRateLimit> limit_;
  std::string proxy_setting_;
  std::map<std::string, std::optional<TProxy>> proxies_;  // by scheme and server
  // Routes where pipelining stepped back, at most kMaxKnownServers; past that, every one.
  std::set<std::string> stepped_back_;
  bool stepped_back_all_ = false;
  std::chrono::milliseconds ahead_answer_wait_ = kAheadAnswerWait;
  std::vector<std::shared_ptr<TLine>> lines_;  // oldest first
  // Requests waiting for a place, in the order they came; those waiting for the proxy of
  // their server, by server.
  std::deque<TEntry> waiting_;
  std::map<std::string, std::vector<TRequest*>> resolving_;
  // Requests in waiting_ that need a connection of their own, by route.
  std::map<std::string, size_t> waiting_alone_;
  std::vector<TUnplaced> ending_;  // for the keeper to end
  // Routes a connection was opened to (at most kMaxKnownServers).
  std::set<std::string> opened_routes_;
  size_t max_connections_ = 0;
  size_t opened_ = 0;
  size_t jobs_ = 0;  // threads of the session running
  bool keeper_running_ = false;
};

}  // namespace quor
