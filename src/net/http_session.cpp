#include "net/http_session.h"

#include <algorithm>

#include "net/net_socket.h"

namespace quor {

struct THttpSession::TLine {
  struct TEntry {
    uint64_t Id = 0;
    std::string Request;
    bool MayWaitBehind = false;
    bool Sent = false;
  };
  std::string Route;
  std::unique_ptr<TNetChannel> Channel;  // none while its first holder opens it
  std::string Pending;                   // received past the answers read
  std::deque<TEntry> Entries;            // in the order of their answers
  bool Answered = false;                 // an answer was read on it
  bool Pipelining = false;               // the last answer allows requests ahead of it
  bool Broken = false;                   // closes once its holder has left
  TClock::time_point IdleSince;

  bool Idle() const { return Entries.empty() && Channel && !Broken; }
};

THttpSession::THttpSession(int64_t max_bytes_per_second) {
  SetSpeedLimit(max_bytes_per_second);
}

THttpSession::~THttpSession() = default;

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
  std::lock_guard lock(mutex_);
  max_connections_ = per_route;
  changed_.notify_all();
}

void THttpSession::Wake() {
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void THttpSession::DropLine(const std::shared_ptr<TLine>& line, TClosing& closing) {
  if (line->Channel) closing.push_back(std::move(line->Channel));
  std::erase(lines_, line);
  changed_.notify_all();
}

void THttpSession::DropExpired(TClock::time_point now, TClosing& closing) {
  auto idle = static_cast<size_t>(
      std::count_if(lines_.begin(), lines_.end(), [](const auto& line) { return line->Idle(); }));
  // Oldest first: over the bound, or waiting too long.
  for (size_t i = 0; i < lines_.size();) {
    const std::shared_ptr<TLine> line = lines_[i];
    if (line->Idle() && (idle > kMaxIdle || now - line->IdleSince > kMaxIdleTime)) {
      --idle;
      DropLine(line, closing);
    } else {
      ++i;
    }
  }
}

std::shared_ptr<THttpSession::TLine> THttpSession::LineWithRoom(const std::string& route) const {
  std::shared_ptr<TLine> best;
  for (const auto& line : lines_) {
    if (line->Route != route || line->Broken || !line->Pipelining || !line->Channel ||
        line->Entries.size() >= kPipelineDepth)
      continue;
    if (!std::all_of(line->Entries.begin(), line->Entries.end(),
                     [](const TLine::TEntry& entry) { return entry.MayWaitBehind; }))
      continue;
    if (!best || line->Entries.size() < best->Entries.size()) best = line;
  }
  return best;
}

void THttpSession::WaitChange(std::unique_lock<std::mutex>& lock, const std::atomic<bool>& stopped,
                              std::optional<TClock::time_point> deadline) {
  if (stopped) throw TSocketError("stopped", TNetFault::Stopped);
  if (!deadline) {
    changed_.wait(lock);
  } else if (changed_.wait_until(lock, *deadline) == std::cv_status::timeout) {
    throw TSocketError("deadline passed", TNetFault::TimedOut);
  }
  if (stopped) throw TSocketError("stopped", TNetFault::Stopped);
}

THttpSession::TPlace THttpSession::Enter(const std::string& route, const std::string& request,
                                         bool may_wait_behind, const std::atomic<bool>& stopped,
                                         std::optional<TClock::time_point> deadline) {
  TClosing closing;
  std::unique_lock lock(mutex_);
  std::optional<TWaiting> waiting;  // destroyed before the lock is let go
  for (;;) {
    DropExpired(TClock::now(), closing);
    TPlace place;
    place.Id = next_id_++;
    // While a request that needs a connection of its own waits, the ones that could wait
    // behind others wait too: lines run empty, and the first free connection is its.
    if (!may_wait_behind || !waiting_alone_.contains(route)) {
      // The connection kept last is the least likely to have been closed by the server.
      for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
        if ((*it)->Route == route && (*it)->Idle()) {
          place.Line = *it;
          break;
        }
      }
      if (!place.Line) {
        const bool may_open =
            max_connections_ == 0 ||
            static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const auto& line) {
              return line->Route == route;
            })) < max_connections_;
        // Under a bound, a connection of its own while the bound allows: the connections
        // share the link and their answers arrive side by side. Then behind others on a
        // line. With no bound, a line first.
        if (may_wait_behind && (max_connections_ == 0 || !may_open))
          place.Line = LineWithRoom(route);
        if (!place.Line && may_open) {
          place.Line = std::make_shared<TLine>();
          place.Line->Route = route;
          place.Opens = true;
          lines_.push_back(place.Line);
        }
      }
    }
    if (place.Line) {
      place.Line->Entries.push_back({place.Id, request, may_wait_behind, false});
      return place;
    }
    // Counted as waiting from its first wait until it has a place, the lock's gaps
    // included, so that nobody slips past it meanwhile.
    if (!waiting) waiting.emplace(*this, route, may_wait_behind);
    if (!closing.empty()) {
      // Closed outside the lock. A place freed meanwhile notified nobody who waits, so the
      // lines are looked at again before this one waits.
      lock.unlock();
      closing.clear();
      lock.lock();
      continue;
    }
    // Under the lock since the lines were looked at: no change can pass unseen.
    WaitChange(lock, stopped, deadline);
  }
}

THttpSession::TWaiting::TWaiting(THttpSession& session, const std::string& route,
                                 bool may_wait_behind)
    : session_(session), route_(route), alone_(!may_wait_behind) {
  ++session_.waiting_;
  if (alone_) ++session_.waiting_alone_[route_];
}

// Runs with the session's lock held.
THttpSession::TWaiting::~TWaiting() {
  --session_.waiting_;
  if (!alone_) return;
  const auto waiting = session_.waiting_alone_.find(route_);
  if (--waiting->second == 0) session_.waiting_alone_.erase(waiting);
  session_.changed_.notify_all();
}

size_t THttpSession::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void THttpSession::Remove(const TPlace& place, TClosing& closing) {
  TLine& line = *place.Line;
  const auto entry = std::find_if(line.Entries.begin(), line.Entries.end(),
                                  [&](const TLine::TEntry& each) { return each.Id == place.Id; });
  if (entry == line.Entries.end()) return;
  // An answer of a request already written will come: the line can no longer be read in
  // order once its reader is gone.
  if (entry != line.Entries.begin() && entry->Sent) line.Broken = true;
  line.Entries.erase(entry);
  if (line.Entries.empty() && (line.Broken || !line.Channel)) DropLine(place.Line, closing);
  changed_.notify_all();
}

bool THttpSession::WaitTurn(const TPlace& place, const std::atomic<bool>& stopped,
                            std::optional<TClock::time_point> deadline) {
  TClosing closing;
  std::unique_lock lock(mutex_);
  TLine& line = *place.Line;
  for (;;) {
    if (line.Broken) {
      Remove(place, closing);
      return false;
    }
    if (!line.Entries.empty() && line.Entries.front().Id == place.Id) return true;
    try {
      WaitChange(lock, stopped, deadline);
    } catch (...) {
      Remove(place, closing);
      throw;
    }
  }
}

void THttpSession::Opened(const TPlace& place, std::unique_ptr<TNetChannel> channel) {
  std::lock_guard lock(mutex_);
  place.Line->Channel = std::move(channel);
}

THttpSession::TWork THttpSession::TakeWork(const TPlace& place) {
  std::lock_guard lock(mutex_);
  TLine& line = *place.Line;
  TWork work;
  work.Channel = line.Channel.get();
  work.Pending = std::move(line.Pending);
  line.Pending.clear();
  work.Reused = line.Answered;
  for (TLine::TEntry& entry : line.Entries) {
    if (entry.Sent) continue;
    work.Unsent += entry.Request;
    entry.Sent = true;
  }
  return work;
}

void THttpSession::Leave(const TPlace& place, bool keep, std::string leftover, bool pipelining) {
  TClosing closing;
  std::lock_guard lock(mutex_);
  TLine& line = *place.Line;
  if (line.Entries.empty() || line.Entries.front().Id != place.Id) {
    Remove(place, closing);
    return;
  }
  line.Entries.pop_front();
  line.Answered = true;
  line.Pipelining = keep && pipelining;
  // Bytes past the answer that no written request can account for: the server sent
  // something not asked for.
  const bool more_written = !line.Entries.empty() && line.Entries.front().Sent;
  if (!keep || (!leftover.empty() && !more_written)) line.Broken = true;
  line.Pending = std::move(leftover);
  line.IdleSince = TClock::now();
  if (line.Broken && line.Entries.empty()) {
    DropLine(place.Line, closing);
  } else if (line.Broken && line.Channel) {
    // The requests behind go again elsewhere; the connection goes now, nobody reads it.
    closing.push_back(std::move(line.Channel));
  }
  DropExpired(TClock::now(), closing);
  changed_.notify_all();
}

void THttpSession::CloseIdle() {
  TClosing closing;
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < lines_.size();) {
    if (lines_[i]->Idle()) {
      DropLine(lines_[i], closing);
    } else {
      ++i;
    }
  }
}

void THttpSession::SetProxySetting(const std::string& configured) {
  std::lock_guard lock(mutex_);
  if (configured == proxy_setting_) return;
  proxy_setting_ = configured;
  proxies_.clear();
}

std::optional<TProxy> THttpSession::ProxyFor(const std::string& url, const THttpUrl& parsed) {
  const std::string server = (parsed.Tls ? "https://" : "http://") + HostAndPort(parsed);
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

void THttpSession::CountOpened() {
  std::lock_guard lock(mutex_);
  ++opened_;
}

size_t THttpSession::Opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace quor
