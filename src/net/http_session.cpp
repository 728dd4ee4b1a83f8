#include "net/http_session.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include "net/net_socket.h"
#include "tasks/thread_pool.h"

namespace quor {
namespace {

// The proxy is chosen per scheme and server.
std::string ServerKey(const THttpUrl& parsed) {
  return (parsed.Tls ? "https://" : "http://") + HostAndPort(parsed);
}

// Connections are kept per server and per proxy; the credentials are part of the proxy's
// identity, so another user never gets a connection opened for this one.
std::string RouteOf(const THttpUrl& parsed, const std::optional<TProxy>& proxy) {
  std::string route = ServerKey(parsed);
  if (proxy)
    route += " via " + proxy->Host + ":" + std::to_string(proxy->Port) + " " +
             ProxyAuthorizationLine(*proxy);
  return route;
}

// A plain-HTTP proxy reads each request and answers it its own way; only a tunnel carries
// the requests of a line as they are.
bool MayWaitBehind(bool short_answer, const THttpUrl& parsed, const std::optional<TProxy>& proxy) {
  return short_answer && !(proxy && !parsed.Tls);
}

std::exception_ptr Failure(const char* what, TNetFault fault) {
  return std::make_exception_ptr(TSocketError(what, fault));
}

}  // namespace

struct THttpSession::TLine {
  std::string Route;
  std::unique_ptr<TNetChannel> Channel;  // none while its first holder opens it
  std::string Pending;                   // received past the answers read
  std::deque<TEntry> Entries;            // in the order of their answers
  bool Answered = false;                 // an answer was read on it
  bool AheadAnswered = false;            // and one to a request written ahead
  bool Pipelining = false;               // the last answer allows requests ahead of it
  bool Broken = false;                   // closes once its holder has left
  bool Served = false;                   // a thread serves it
  TClock::time_point IdleSince;
  // An HTTP/2 line: its connection (only the thread that serves the line touches it), and
  // the streams it may carry, as of that thread's last look.
  std::unique_ptr<THttp2Connection> Http2;
  size_t MaxStreams = 0;

  // A multiplexed line's thread may still be reading while it has no requests.
  bool Idle() const { return Entries.empty() && Channel && !Broken && !(Http2 && Served); }
};

THttpSession::TAfterLock::~TAfterLock() {
  Closing.clear();
  for (const TUnplaced& ending : Ending) ending.Request->Ended(ending.Failure);
}

THttpSession::THttpSession(int64_t max_bytes_per_second) {
  SetSpeedLimit(max_bytes_per_second);
}

THttpSession::~THttpSession() {
  std::unique_lock lock(mutex_);
  // A keeper that waits for a deadline finds nothing left to watch, and ends.
  changed_.notify_all();
  changed_.wait(lock, [&] { return jobs_ == 0; });
}

std::shared_ptr<TRateLimit> THttpSession::Limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

void THttpSession::SetSpeedLimit(int64_t max_bytes_per_second) {
  std::shared_ptr<TRateLimit> limit;
  if (max_bytes_per_second > 0) limit = std::make_shared<TRateLimit>(max_bytes_per_second);
  std::lock_guard lock(mutex_);
  if (limit_ && limit && limit_->BytesPerSecond() == max_bytes_per_second) return;
  limit_ = std::move(limit);
}

void THttpSession::SetMaxConnections(size_t per_route) {
  TAfterLock after;
  std::lock_guard lock(mutex_);
  max_connections_ = per_route;
  PlaceWaiting(after);
}

void THttpSession::DropLine(const std::shared_ptr<TLine>& line, TAfterLock& after) {
  if (line->Channel) after.Closing.push_back(std::move(line->Channel));
  std::erase(lines_, line);
}

void THttpSession::DropExpired(TClock::time_point now, TAfterLock& after) {
  auto idle = static_cast<size_t>(
      std::count_if(lines_.begin(), lines_.end(), [](const auto& line) { return line->Idle(); }));
  // Oldest first: over the bound, or waiting too long.
  for (size_t i = 0; i < lines_.size();) {
    const std::shared_ptr<TLine> line = lines_[i];
    if (line->Idle() && (idle > kMaxIdle || now - line->IdleSince > kMaxIdleTime)) {
      --idle;
      DropLine(line, after);
    } else {
      ++i;
    }
  }
}

std::shared_ptr<THttpSession::TLine> THttpSession::LineWithRoom(const std::string& route) const {
  std::shared_ptr<TLine> best;
  for (const auto& line : lines_) {
    if (line->Route != route || line->Broken || !line->Pipelining || !line->Channel ||
        line->Http2 || line->Entries.size() >= kPipelineDepth || SteppedBackRoute(route))
      continue;
    if (!std::all_of(line->Entries.begin(), line->Entries.end(),
                     [](const TEntry& entry) { return entry.MayWaitBehind; }))
      continue;
    if (!best || line->Entries.size() < best->Entries.size()) best = line;
  }
  return best;
}

std::shared_ptr<THttpSession::TLine> THttpSession::FindPlace(const std::string& route,
                                                             bool may_wait_behind,
                                                             bool& opens) const {
  opens = false;
  // While a request that needs a connection of its own waits, the ones that could wait
  // behind others wait too: lines run empty, and the first free connection is its.
  if (may_wait_behind && waiting_alone_.contains(route)) return nullptr;
  // A server that speaks HTTP/2 gets all of them on one connection, as streams.
  if (std::shared_ptr<TLine> line = MultiplexedLine(route)) return line;
  if (AwaitsFirstConnection(route) ||
      std::any_of(lines_.begin(), lines_.end(), [&](const auto& line) {
        return line->Route == route && line->Http2 && !line->Broken;
      }))
    return nullptr;
  // The connection kept last is the least likely to have been closed by the server.
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if ((*it)->Route == route && (*it)->Idle()) return *it;
  }
  const bool may_open =
      max_connections_ == 0 ||
      static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
        return line->Route == route;
      })) < max_connections_;
  // Under a bound, a connection of its own while the bound allows: the connections share
  // the link and their answers arrive side by side. Then behind others on a line. With no
  // bound, a line first.
  if (may_wait_behind && (max_connections_ == 0 || !may_open)) {
    if (std::shared_ptr<TLine> line = LineWithRoom(route)) return line;
  }
  opens = may_open;
  return nullptr;
}

THttpSession::TEntry THttpSession::MakeEntry(TRequest& request,
                                             const std::optional<TProxy>& proxy) const {
  TEntry entry;
  entry.Request = &request;
  entry.Route = RouteOf(request.Parsed(), proxy);
  entry.Bytes = request.Prepare(proxy);
  entry.MayWaitBehind = MayWaitBehind(request.ShortAnswer(), request.Parsed(), proxy) &&
                        !SteppedBackRoute(entry.Route);
  entry.Deadline = request.Deadline();
  return entry;
}

void THttpSession::CountWaitingAlone(const TEntry& entry, int change) {
  if (entry.MayWaitBehind) return;
  if (change > 0) {
    ++waiting_alone_[entry.Route];
  } else if (const auto waiting = waiting_alone_.find(entry.Route); --waiting->second == 0) {
    waiting_alone_.erase(waiting);
  }
}

bool THttpSession::TryPlace(TEntry& entry, TAfterLock& after) {
  bool opens = false;
  std::shared_ptr<TLine> line = FindPlace(entry.Route, entry.MayWaitBehind, opens);
  if (!line && !opens) return false;
  if (!line) {
    line = std::make_shared<TLine>();
    line->Route = entry.Route;
    lines_.push_back(line);
  }
  // Behind others, a deadline runs out while nobody serves the request.
  if (!line->Entries.empty() && entry.Deadline) EnsureKeeper();
  line->Entries.push_back(std::move(entry));
  if (!line->Served) StartServing(line, after);
  return true;
}

void THttpSession::Place(TEntry entry, bool first_in_line, TAfterLock& after) {
  if (TryPlace(entry, after)) return;
  CountWaitingAlone(entry, 1);
  if (entry.Deadline) EnsureKeeper();
  if (first_in_line) {
    waiting_.push_front(std::move(entry));
  } else {
    waiting_.push_back(std::move(entry));
  }
}

void THttpSession::PlaceWaiting(TAfterLock& after) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    bool opens = false;
    if (!FindPlace(it->Route, it->MayWaitBehind, opens) && !opens) {
      ++it;
      continue;
    }
    TEntry entry = std::move(*it);
    it = waiting_.erase(it);
    CountWaitingAlone(entry, -1);
    TryPlace(entry, after);
  }
}

void THttpSession::StartServing(const std::shared_ptr<TLine>& line, TAfterLock& after) {
  line->Served = true;
  if (after.MayAdopt && !after.Adopted) {
    after.Adopted = line;
    return;
  }
  if (StartJob([this, line] { ServeLine(line); })) return;
  // No thread can serve it: its requests end, as requests that cannot be made.
  line->Served = false;
  for (const TEntry& entry : line->Entries)
    EndLater(*entry.Request, Failure("no thread to serve the connection", TNetFault::Other), after);
  line->Entries.clear();
  DropLine(line, after);
}

void THttpSession::Submit(TRequest& request) {
  TAfterLock after;
  std::lock_guard lock(mutex_);
  // Stopped before it was handed over: its Stop found nothing to end.
  if (request.Stopped()) {
    after.Ending.push_back({&request, Failure("stopped", TNetFault::Stopped)});
    return;
  }
  DropExpired(TClock::now(), after);
  const std::string server = ServerKey(request.Parsed());
  if (const auto known = proxies_.find(server); known != proxies_.end()) {
    Place(MakeEntry(request, known->second), false, after);
    return;
  }
  // Looked up on a thread of its own: on Windows it may search the network a while.
  // The look-up has a time-out of its own; a deadline is watched once the request waits
  // for a place or its turn.
  std::vector<TRequest*>& resolving = resolving_[server];
  resolving.push_back(&request);
  if (resolving.size() > 1) return;
  if (!StartJob([this, server, url = request.Url(), parsed = request.Parsed()] {
        Resolve(server, url, parsed);
      })) {
    resolving_.erase(server);
    EndLater(request, Failure("no thread to look up the proxy", TNetFault::Other), after);
  }
}

void THttpSession::Resolve(std::string server, std::string url, THttpUrl parsed) {
  std::optional<TProxy> proxy;
  std::exception_ptr failure;
  try {
    proxy = ProxyFor(url, parsed);
  } catch (...) {
    failure = std::current_exception();
  }
  std::shared_ptr<TLine> adopted;
  {
    TAfterLock after;
    after.MayAdopt = true;
    std::lock_guard lock(mutex_);
    if (const auto resolved = resolving_.extract(server)) {
      for (TRequest* request : resolved.mapped()) {
        if (failure) {
          after.Ending.push_back({request, failure});
        } else {
          Place(MakeEntry(*request, proxy), false, after);
        }
      }
    }
    adopted = after.Adopted;
    if (!adopted) JobEnded();
  }
  // This thread goes on as the line's.
  if (adopted) ServeLine(std::move(adopted));
}

void THttpSession::ServeLine(std::shared_ptr<TLine> line) {
  for (;;) {
    TRequest* next = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (line->Http2) break;
      if (line->Entries.empty()) {
        line->Served = false;
        JobEnded();
        return;
      }
      TEntry& head = line->Entries.front();
      head.Serving = true;
      next = head.Request;
    }
    TTurn turn(*this, *line);
    TTurnEnd end = next->Serve(turn);
    if (end.Kind == TTurnEnd::TKind::Multiplexed) {
      std::lock_guard lock(mutex_);
      line->Entries.front().Serving = false;
      continue;
    }
    // The request ends before the line is looked at again, so that a request its end lets
    // in (the next download of the run) can take the line's next turn on this thread.
    TAfterLock after;
    std::lock_guard lock(mutex_);
    EndTurn(line, *next, std::move(end), after);
  }
  ServeMultiplexed(line);
}

void THttpSession::EndTurn(const std::shared_ptr<TLine>& line, TRequest& served, TTurnEnd end,
                           TAfterLock& after) {
  TEntry entry = std::move(line->Entries.front());
  line->Entries.pop_front();
  const bool keep = end.Kind == TTurnEnd::TKind::Answered && end.Keep;
  line->Answered = true;
  line->Pipelining = keep && end.Pipelining;
  // Bytes past the answer that no written request can account for: the server sent
  // something not asked for.
  const bool more_written = !line->Entries.empty() && line->Entries.front().Sent;
  if (!keep || (!end.Leftover.empty() && !more_written)) line->Broken = true;
  // A cut answer is no answer to a request written ahead: a middlebox that breaks off the
  // first of them has shown it does not carry pipelined requests.
  const bool answered_whole = end.Kind == TTurnEnd::TKind::Answered && end.Whole;
  if (entry.Ahead && answered_whole) line->AheadAnswered = true;
  // A server or middlebox that drops, cuts or never answers requests written ahead gets
  // none from now on: the requests go again on connections of their own. One that has
  // answered them whole on this line and then closed it (after so many requests, say)
  // does pipeline; only silence to one written ahead, or a cut answer, says otherwise.
  if (line->Broken) {
    const bool lost_ahead = (entry.Ahead && !answered_whole) ||
                            std::any_of(line->Entries.begin(), line->Entries.end(),
                                        [](const TEntry& behind) { return behind.Ahead; });
    if (end.AheadUnanswered || (lost_ahead && !line->AheadAnswered)) StepBack(line->Route);
  }
  line->Pending = std::move(end.Leftover);
  line->IdleSince = TClock::now();
  std::vector<TEntry> again;
  if (end.Kind == TTurnEnd::TKind::Stale) {
    again.push_back(std::move(entry));
  } else {
    after.Ending.push_back({&served, nullptr});
  }
  if (line->Broken) {
    // The requests behind go again elsewhere; the connection goes now, nobody reads it
    // any more.
    std::move(line->Entries.begin(), line->Entries.end(), std::back_inserter(again));
    line->Entries.clear();
    DropLine(line, after);
  }
  // A request that goes again no longer waits behind others; there are at most kMaxIdle
  // kept connections, so a new connection ends its turns.
  for (TEntry& entry_again : again) entry_again.MayWaitBehind = false;
  PlaceAgain(std::move(again), after);
  DropExpired(TClock::now(), after);
  PlaceWaiting(after);
}

void THttpSession::PlaceAgain(std::vector<TEntry> again, TAfterLock& after) {
  size_t front = 0;  // those that wait go first, in their order
  for (TEntry& entry_again : again) {
    entry_again.Sent = false;
    entry_again.Ahead = false;
    entry_again.Serving = false;
    if (TryPlace(entry_again, after)) continue;
    CountWaitingAlone(entry_again, 1);
    if (entry_again.Deadline) EnsureKeeper();
    waiting_.insert(waiting_.begin() + static_cast<std::ptrdiff_t>(front++),
                    std::move(entry_again));
  }
}

bool THttpSession::TakeWaiting(TRequest& request, TAfterLock& after) {
  for (auto it = resolving_.begin(); it != resolving_.end(); ++it) {
    if (std::erase(it->second, &request) == 0) continue;
    // The lookup goes on and finds nobody: its result is remembered all the same.
    return true;
  }
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->Request != &request) continue;
    CountWaitingAlone(*it, -1);
    waiting_.erase(it);
    return true;
  }
  for (const std::shared_ptr<TLine>& line : lines_) {
    const auto entry = std::find_if(line->Entries.begin(), line->Entries.end(),
                                    [&](const TEntry& each) { return each.Request == &request; });
    if (entry == line->Entries.end()) continue;
    if (entry->Serving) return false;  // its own connection stops it
    // An answer of a request already written will come: the line can no longer be read in
    // order once its reader is gone.
    if (entry->Sent) line->Broken = true;
    line->Entries.erase(entry);
    if (line->Entries.empty() && (line->Broken || !line->Channel) && !(line->Http2 && line->Served))
      DropLine(line, after);
    return true;
  }
  return false;
}

void THttpSession::Stop(TRequest& request) {
  TAfterLock after;
  std::lock_guard lock(mutex_);
  if (!TakeWaiting(request, after)) return;
  // Ended by the keeper: Stop may be called from a cancel's watcher, which the end of the
  // request waits for.
  ending_.push_back({&request, Failure("stopped", TNetFault::Stopped)});
  EnsureKeeper();
  PlaceWaiting(after);
}

void THttpSession::EndLater(TRequest& request, std::exception_ptr failure, TAfterLock& after) {
  EnsureKeeper();
  if (keeper_running_) {
    ending_.push_back({&request, std::move(failure)});
  } else {
    // Without a keeper nobody else would end it.
    after.Ending.push_back({&request, std::move(failure)});
  }
}

void THttpSession::EnsureKeeper() {
  if (keeper_running_) {
    changed_.notify_all();
    return;
  }
  keeper_running_ = StartJob([this] { Keep(); });
}

std::optional<THttpSession::TClock::time_point> THttpSession::ExpireWaiting(TClock::time_point now,
                                                                            TAfterLock& after) {
  std::optional<TClock::time_point> next;
  const auto expired = [&](std::optional<TClock::time_point> deadline) {
    if (!deadline) return false;
    if (*deadline <= now) return true;
    if (!next || *deadline < *next) next = deadline;
    return false;
  };
  std::vector<TRequest*> ending;
  for (const TEntry& entry : waiting_) {
    if (expired(entry.Deadline)) ending.push_back(entry.Request);
  }
  for (const std::shared_ptr<TLine>& line : lines_) {
    for (const TEntry& entry : line->Entries) {
      if (!entry.Serving && expired(entry.Deadline)) ending.push_back(entry.Request);
    }
  }
  for (TRequest* request : ending) {
    TakeWaiting(*request, after);
    after.Ending.push_back({request, Failure("deadline passed", TNetFault::TimedOut)});
  }
  return next;
}

void THttpSession::Keep() {
  for (;;) {
    TAfterLock after;
    std::unique_lock lock(mutex_);
    after.Ending.insert(after.Ending.end(), ending_.begin(), ending_.end());
    ending_.clear();
    const std::optional<TClock::time_point> next = ExpireWaiting(TClock::now(), after);
    if (!after.Ending.empty()) {
      PlaceWaiting(after);
      continue;  // ended once the lock is let go
    }
    if (!next) {
      keeper_running_ = false;
      JobEnded();
      return;
    }
    changed_.wait_until(lock, *next);
  }
}

bool THttpSession::StartJob(std::function<void()> job) {
  ++jobs_;
  try {
    WorkerThreads().Run(std::move(job));
    return true;
  } catch (...) {
    --jobs_;
    return false;
  }
}

void THttpSession::JobEnded() {
  --jobs_;
  changed_.notify_all();
}

bool THttpSession::TTurn::Opens() const {
  std::lock_guard lock(session_.mutex_);
  return !line_.Channel;
}

void THttpSession::TTurn::Opened(std::unique_ptr<TNetChannel> channel, int timeout_ms) {
  TAfterLock after;
  std::lock_guard lock(session_.mutex_);
  if (channel->SpeaksHttp2()) {
    line_.Http2 = std::make_unique<THttp2Connection>(channel.get(), timeout_ms);
    line_.MaxStreams = line_.Http2->MaxStreams();
  }
  line_.Channel = std::move(channel);
  if (session_.opened_routes_.size() < kMaxKnownServers)
    session_.opened_routes_.insert(line_.Route);
  // What waited for the first connection learns where it goes: onto this one, or to
  // connections of their own.
  session_.PlaceWaiting(after);
}

bool THttpSession::TTurn::Multiplexed() const {
  std::lock_guard lock(session_.mutex_);
  return line_.Http2 != nullptr;
}

THttpSession::TWork THttpSession::TTurn::Take() {
  std::lock_guard lock(session_.mutex_);
  TWork work;
  work.Channel = line_.Channel.get();
  work.Pending = std::move(line_.Pending);
  line_.Pending.clear();
  work.Reused = line_.Answered;
  work.Ahead = line_.Entries.front().Ahead;
  if (work.Ahead) work.AheadAnswerWaitMs = static_cast<int>(session_.ahead_answer_wait_.count());
  for (TEntry& entry : line_.Entries) {
    if (entry.Sent) continue;
    work.Unsent += entry.Bytes;
    entry.Sent = true;
    entry.Ahead = &entry != &line_.Entries.front();
  }
  return work;
}

void THttpSession::StepBack(const std::string& route) {
  if (stepped_back_.size() < kMaxKnownServers) {
    stepped_back_.insert(route);
  } else {
    stepped_back_all_ = true;
  }
}

bool THttpSession::SteppedBackRoute(const std::string& route) const {
  return stepped_back_all_ || stepped_back_.contains(route);
}

void THttpSession::StepBackFrom(const std::string& url) {
  THttpUrl parsed;
  if (!ParseHttpUrl(url, parsed)) return;
  std::lock_guard lock(mutex_);
  if (const auto known = proxies_.find(ServerKey(parsed)); known != proxies_.end())
    StepBack(RouteOf(parsed, known->second));
}

void THttpSession::SetAheadAnswerWait(std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  ahead_answer_wait_ = wait;
}

bool THttpSession::SteppedBack(const std::string& url) const {
  THttpUrl parsed;
  if (!ParseHttpUrl(url, parsed)) return false;
  std::lock_guard lock(mutex_);
  const auto known = proxies_.find(ServerKey(parsed));
  return known != proxies_.end() && SteppedBackRoute(RouteOf(parsed, known->second));
}

bool THttpSession::HasRoom(const std::string& url, bool short_answer) const {
  THttpUrl parsed;
  // A request that is no address ends at once, without a place.
  if (!ParseHttpUrl(url, parsed)) return true;
  std::lock_guard lock(mutex_);
  const std::string server = ServerKey(parsed);
  const auto known = proxies_.find(server);
  // Not looked up yet: those waiting for the look-up are the ones waiting.
  if (known == proxies_.end()) {
    const auto resolving = resolving_.find(server);
    return resolving == resolving_.end() || resolving->second.size() < kMaxWaiting;
  }
  const std::string route = RouteOf(parsed, known->second);
  bool opens = false;
  const bool line =
      FindPlace(route,
                MayWaitBehind(short_answer, parsed, known->second) && !SteppedBackRoute(route),
                opens) != nullptr;
  if (line || opens) return true;
  const auto waiting = std::count_if(waiting_.begin(), waiting_.end(),
                                     [&](const TEntry& entry) { return entry.Route == route; });
  return static_cast<size_t>(waiting) < kMaxWaiting;
}

void THttpSession::CloseIdle() {
  TAfterLock after;
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < lines_.size();) {
    if (lines_[i]->Idle()) {
      DropLine(lines_[i], after);
    } else {
      ++i;
    }
  }
  PlaceWaiting(after);
}

void THttpSession::SetProxySetting(const std::string& configured) {
  std::lock_guard lock(mutex_);
  if (configured == proxy_setting_) return;
  proxy_setting_ = configured;
  proxies_.clear();
}

std::optional<TProxy> THttpSession::ProxyFor(const std::string& url, const THttpUrl& parsed) {
  const std::string server = ServerKey(parsed);
  std::string setting;
  {
    std::lock_guard lock(mutex_);
    if (const auto known = proxies_.find(server); known != proxies_.end()) return known->second;
    setting = proxy_setting_;
  }
  // Resolved outside the lock: it may take a while, and other requests go on meanwhile.
  std::optional<TProxy> proxy = ResolveProxy(url, setting);
  std::lock_guard lock(mutex_);
  if (setting == proxy_setting_ && proxies_.size() < kMaxKnownServers) proxies_[server] = proxy;
  return proxy;
}

size_t THttpSession::Queued() const {
  std::lock_guard lock(mutex_);
  size_t queued = 0;
  for (const auto& line : lines_) {
    if (!line->Entries.empty()) queued += line->Entries.size() - 1;
  }
  return queued;
}

size_t THttpSession::Waiting() const {
  std::lock_guard lock(mutex_);
  size_t waiting = waiting_.size();
  for (const auto& [server, requests] : resolving_) waiting += requests.size();
  return waiting;
}

void THttpSession::CountOpened() {
  std::lock_guard lock(mutex_);
  ++opened_;
}

size_t THttpSession::Opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::shared_ptr<THttpSession::TLine> THttpSession::MultiplexedLine(const std::string& route) const {
  for (const auto& line : lines_) {
    if (line->Route == route && line->Http2 && !line->Broken &&
        line->Entries.size() < line->MaxStreams)
      return line;
  }
  return nullptr;
}

bool THttpSession::AwaitsFirstConnection(const std::string& route) const {
  if (!route.starts_with("https://") || opened_routes_.contains(route) ||
      opened_routes_.size() >= kMaxKnownServers)
    return false;
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const auto& line) { return line->Route == route && !line->Channel; });
}

void THttpSession::ServeMultiplexed(const std::shared_ptr<TLine>& line) {
  // How long the thread waits for bytes before it looks at new requests and stops again.
  constexpr int kSliceMs = 10;
  THttp2Connection& connection = *line->Http2;
  for (;;) {
    std::vector<TRequest*> starting;
    std::vector<TRequest*> serving;
    std::shared_ptr<TRateLimit> limit;
    {
      TAfterLock after;
      std::lock_guard lock(mutex_);
      const size_t room_before = line->MaxStreams;
      line->MaxStreams = connection.Usable() ? connection.MaxStreams() : 0;
      if (!connection.Usable()) line->Broken = true;
      // The server's settings may allow more streams than were taken.
      if (line->MaxStreams > room_before) PlaceWaiting(after);
      if (line->Entries.empty() || (line->Broken && connection.Open() == 0)) {
        // A connection the server is done with: what it did not take goes elsewhere.
        if (line->Broken) {
          std::vector<TEntry> again(std::make_move_iterator(line->Entries.begin()),
                                    std::make_move_iterator(line->Entries.end()));
          line->Entries.clear();
          DropLine(line, after);
          PlaceAgain(std::move(again), after);
        }
        line->Served = false;
        line->IdleSince = TClock::now();
        JobEnded();
        PlaceWaiting(after);
        return;
      }
      limit = limit_;
      size_t open = connection.Open();
      for (TEntry& entry : line->Entries) {
        if (!entry.Serving && open < line->MaxStreams) {
          entry.Serving = true;
          ++open;
          starting.push_back(entry.Request);
        }
        if (entry.Serving) serving.push_back(entry.Request);
      }
    }
    std::vector<THttp2Closed> closed;
    bool lost = false;
    try {
      for (TRequest* request : starting) {
        connection.Start(request->Stream(), request->StreamFields(), request->IdleTimeoutMs(),
                         request->Deadline());
      }
      for (TRequest* request : serving) {
        if (request->Stopped())
          connection.Reset(request->Stream(), Failure("stopped", TNetFault::Stopped));
      }
      closed = connection.Pump(kSliceMs, limit);
    } catch (...) {
      lost = true;
      closed = connection.Abandon(std::current_exception());
    }
    std::vector<std::pair<TRequest*, std::exception_ptr>> ended;
    {
      TAfterLock after;
      std::lock_guard lock(mutex_);
      if (lost) line->Broken = true;
      std::vector<TEntry> again;
      for (const THttp2Closed& each : closed) {
        const auto entry = std::find_if(
            line->Entries.begin(), line->Entries.end(),
            [&](const TEntry& candidate) { return &candidate.Request->Stream() == each.Stream; });
        if (entry == line->Entries.end()) continue;
        TEntry taken = std::move(*entry);
        line->Entries.erase(entry);
        // Once: a server that drops every request must not keep it going round.
        if (each.Unanswered && !taken.Retried && !taken.Request->Stopped()) {
          taken.Retried = true;
          again.push_back(std::move(taken));
        } else {
          ended.emplace_back(taken.Request, each.Failure);
        }
      }
      PlaceAgain(std::move(again), after);
      PlaceWaiting(after);
    }
    // Ended one by one outside the lock, so that the requests their ends let in (the next
    // downloads of the run) take the places they leave.
    for (const auto& [request, failure] : ended) {
      request->StreamEnded(failure);
      request->Ended(nullptr);
    }
  }
}

}  // namespace quor
