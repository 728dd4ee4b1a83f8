#pragma once
// A manual-reset event: set and reset by one side, tested or waited for by others. Those
// that must wake when it is set (a main-thread dispatcher waiting for a worker) register
// a watcher for the time of their wait.

#include <condition_variable>
#include <mutex>
#include <vector>

namespace quor {

class TEventWatcher {
 public:
  virtual ~TEventWatcher() = default;
  // Called on the thread that sets the event, with no lock of the event held.
  virtual void EventSignalled() = 0;
};

class TEvent {
 public:
  TEvent() = default;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void Set();
  void Reset();
  // The zero time-out test.
  bool IsSet() const;
  // Blocks until the event is set and its setter is done with it, so the caller may
  // destroy the event next.
  void Wait() const;

  // Watching does not change the event, so a worker may watch an event it only tests.
  void AddWatcher(TEventWatcher* watcher) const;
  void RemoveWatcher(TEventWatcher* watcher) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
  mutable std::vector<TEventWatcher*> watchers_;
  // Set() calls watchers outside the lock; RemoveWatcher waits until none is running.
  mutable int notifying_ = 0;
};

// Watches an event (when there is one) for the lifetime of the object.
class TScopedEventWatch {
 public:
  TScopedEventWatch(const TEvent* event, TEventWatcher* watcher)
      : event_(event), watcher_(watcher) {
    if (event_) event_->AddWatcher(watcher_);
  }
  ~TScopedEventWatch() {
    if (event_) event_->RemoveWatcher(watcher_);
  }
  TScopedEventWatch(const TScopedEventWatch&) = delete;
  TScopedEventWatch& operator=(const TScopedEventWatch&) = delete;

 private:
  const TEvent* event_;
  TEventWatcher* watcher_;
};

}  // namespace quor
