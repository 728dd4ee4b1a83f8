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
  // Blocks until the event is set.
  void Wait() const;

  void AddWatcher(TEventWatcher* watcher);
  void RemoveWatcher(TEventWatcher* watcher);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool set_ = false;
  std::vector<TEventWatcher*> watchers_;
  // Set() calls watchers outside the lock; RemoveWatcher waits until none is running.
  int notifying_ = 0;
};

}  // namespace quor
