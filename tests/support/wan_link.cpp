#include "support/wan_link.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace quor::test {
namespace {

using Clock = std::chrono::steady_clock;

// A relayed connection sets no time-out of its own (this one is about 24 days): a kept-alive
// connection may idle as long as its ends like, and Stop() ends every wait.
constexpr int kNoTimeoutMs = std::numeric_limits<int>::max();
constexpr int kConnectTimeoutMs = 10000;
constexpr size_t kChunkBytes = 16 * 1024;
// Held per direction beyond what the link carries in half a round trip.
constexpr int64_t kQueueMarginBytes = 256 * 1024;
// Without a rate limit a direction still holds no more than this.
constexpr int64_t kUnlimitedQueueBytes = int64_t{8} << 20;

}  // namespace

// The bottleneck of one direction (a token bucket kept as the time it is next empty):
// reservations pass in the order they are made, at the rate, after at most kBurstBytes.
class TWanLink::TPacer {
 public:
  explicit TPacer(int64_t bytes_per_second) : rate_(bytes_per_second) {}

  // When `bytes` (at most kBurstBytes) have passed the bottleneck.
  Clock::time_point Reserve(size_t bytes) {
    const Clock::time_point now = Clock::now();
    if (rate_ <= 0) return now;
    std::lock_guard lock(mutex_);
    empty_at_ = std::max(empty_at_, now) + TimeFor(static_cast<int64_t>(bytes));
    return std::max(now, empty_at_ - TimeFor(kBurstBytes));
  }

 private:
  // Rounded up, so the rate is never exceeded by rounding.
  Clock::duration TimeFor(int64_t bytes) const {
    const auto nanoseconds = std::chrono::nanoseconds((bytes * 1'000'000'000 + rate_ - 1) / rate_);
    return std::chrono::ceil<Clock::duration>(nanoseconds);
  }

  const int64_t rate_;
  std::mutex mutex_;
  Clock::time_point empty_at_{};
};

// One relayed connection: a thread that connects to the target and waits out the set-up
// round trip, then a reading and a writing loop per direction.
class TWanLink::TConnection {
 public:
  TConnection(TWanLink& link, TSocket client)
      : link_(link),
        client_(std::move(client)),
        one_way_(Clock::duration(std::chrono::milliseconds(link.settings_.RoundTripMs)) / 2),
        queue_limit_(link.settings_.BytesPerSecond > 0
                         ? link.settings_.BytesPerSecond * link.settings_.RoundTripMs / 2000 +
                               kQueueMarginBytes
                         : kUnlimitedQueueBytes),
        to_server_{&client_, &server_, link.to_server_.get()},
        to_client_{&server_, &client_, link.to_client_.get()} {}
  ~TConnection() = default;
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  void Start() {
    thread_ = std::jthread([this] { Run(); });
  }

  // Under the link's mutex.
  bool Ended() const { return ended_; }

  // Ends every loop and wait of this connection; callable from any thread.
  void Stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    client_.Stop();
    server_.Stop();
    wake_.notify_all();
  }

 private:
  struct TChunk {
    Clock::time_point Arrival;
    std::string Bytes;  // empty: the end of the side's data
  };
  struct TDirection {
    TSocket* From;
    TSocket* To;
    TPacer* Pacer;
    std::deque<TChunk> Queue{};
    int64_t QueuedBytes = 0;
  };

  void Run() {
    try {
      server_.Connect("127.0.0.1", link_.settings_.TargetPort, kConnectTimeoutMs);
    } catch (const TSocketError&) {
      Stop();  // the client sees its connection closed
    }
    const auto relay_from = Clock::now() + std::chrono::milliseconds(link_.settings_.RoundTripMs);
    if (!PauseUntil(relay_from)) {
      std::vector<std::jthread> loops;
      try {
        loops.reserve(3);
        loops.emplace_back([this] { Read(to_server_); });
        loops.emplace_back([this] { Write(to_server_); });
        loops.emplace_back([this] { Read(to_client_); });
        Write(to_client_);
      } catch (const std::system_error&) {
        Stop();  // a thread could not start; the others end at once
      }
    }
    {
      std::lock_guard lock(mutex_);
      client_ = TSocket();
      server_ = TSocket();
    }
    {
      std::lock_guard lock(link_.mutex_);
      ended_ = true;
    }
    link_.changed_.notify_all();
  }

  // Waits until `deadline`; true when the connection is stopping.
  bool PauseUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return wake_.wait_until(lock, deadline, [&] { return stopping_; });
  }

  void Read(TDirection& direction) {
    try {
      for (;;) {
        {
          std::unique_lock lock(mutex_);
          wake_.wait(lock, [&] { return stopping_ || direction.QueuedBytes <= queue_limit_; });
          if (stopping_) return;
        }
        std::string bytes(kChunkBytes, '\0');
        bytes.resize(direction.From->Receive(bytes.data(), bytes.size(), kNoTimeoutMs));
        const Clock::time_point passed = direction.Pacer->Reserve(bytes.size());
        if (PauseUntil(passed)) return;
        const bool end = bytes.empty();
        {
          std::lock_guard lock(mutex_);
          direction.QueuedBytes += static_cast<int64_t>(bytes.size());
          direction.Queue.push_back({passed + one_way_, std::move(bytes)});
        }
        wake_.notify_all();
        if (end) return;
      }
    } catch (const TSocketError&) {
      Stop();
    }
  }

  void Write(TDirection& direction) {
    try {
      for (;;) {
        TChunk chunk;
        {
          std::unique_lock lock(mutex_);
          for (;;) {
            if (stopping_) return;
            if (direction.Queue.empty()) {
              wake_.wait(lock);
            } else if (Clock::now() < direction.Queue.front().Arrival) {
              wake_.wait_until(lock, direction.Queue.front().Arrival);
            } else {
              break;
            }
          }
          chunk = std::move(direction.Queue.front());
          direction.Queue.pop_front();
          direction.QueuedBytes -= static_cast<int64_t>(chunk.Bytes.size());
        }
        wake_.notify_all();
        if (chunk.Bytes.empty()) {
          direction.To->ShutdownSend();
          return;
        }
        direction.To->SendAll(chunk.Bytes.data(), chunk.Bytes.size(), kNoTimeoutMs);
      }
    } catch (const TSocketError&) {
      Stop();
    }
  }

  TWanLink& link_;
  std::mutex mutex_;  // guards stopping_, both queues and replacing the sockets
  std::condition_variable wake_;
  bool stopping_ = false;
  bool ended_ = false;  // under link_.mutex_
  TSocket client_;
  TSocket server_;
  const Clock::duration one_way_;
  const int64_t queue_limit_;
  TDirection to_server_;
  TDirection to_client_;
  // Last: joined before the members its loops use go away.
  std::jthread thread_;
};

TWanLink::TWanLink(const TWanLinkSettings& settings)
    : settings_(settings),
      to_server_(std::make_unique<TPacer>(settings.BytesPerSecond)),
      to_client_(std::make_unique<TPacer>(settings.BytesPerSecond)) {
  listener_.Listen(0);
  port_ = listener_.LocalPort();
  acceptor_ = std::jthread([this] { AcceptLoop(); });
}

TWanLink::~TWanLink() {
  Stop();
  acceptor_ = std::jthread();  // joins
  // An ending connection takes mutex_ to say so: join them without holding it.
  std::list<std::unique_ptr<TConnection>> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  connections.clear();
}

void TWanLink::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& connection : connections_) connection->Stop();
  }
  listener_.Stop();
  changed_.notify_all();
}

void TWanLink::ReapEndedConnections() {
  std::erase_if(connections_, [](const auto& connection) { return connection->Ended(); });
}

void TWanLink::AcceptLoop() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] {
        ReapEndedConnections();
        return stopping_ || connections_.size() < kMaxConnections;
      });
      if (stopping_) return;
    }
    // With an endless wait, Accept comes back empty only when the listener is stopped.
    TSocket client = listener_.Accept(kNoTimeoutMs);
    if (!client.IsValid()) return;
    ++accepted_;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    connections_.push_back(std::make_unique<TConnection>(*this, std::move(client)));
    try {
      connections_.back()->Start();
    } catch (const std::system_error&) {
      connections_.pop_back();  // closes the client's connection
    }
  }
}

}  // namespace quor::test
