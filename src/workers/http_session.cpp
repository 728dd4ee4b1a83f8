#include "workers/http_session.h"

namespace quor {

THttpSession::THttpSession(int64_t max_bytes_per_second) {
  SetSpeedLimit(max_bytes_per_second);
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

void THttpSession::DropExpired(std::chrono::steady_clock::time_point now) {
  while (!idle_.empty() && now - idle_.front().Since > kMaxIdleTime) idle_.pop_front();
}

std::unique_ptr<TNetChannel> THttpSession::TakeIdle(const std::string& route) {
  std::unique_ptr<TNetChannel> channel;
  std::lock_guard lock(mutex_);
  DropExpired(std::chrono::steady_clock::now());
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (it->Route != route) continue;
    channel = std::move(it->Channel);
    idle_.erase(std::next(it).base());
    break;
  }
  return channel;
}

void THttpSession::KeepIdle(const std::string& route, std::unique_ptr<TNetChannel> channel) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  DropExpired(now);
  if (idle_.size() >= kMaxIdle) idle_.pop_front();
  idle_.push_back({route, std::move(channel), now});
}

void THttpSession::CloseIdle() {
  std::deque<TIdle> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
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

void THttpSession::CountOpened() {
  std::lock_guard lock(mutex_);
  ++opened_;
}

size_t THttpSession::Opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

}  // namespace quor
