#include "tasks/event.h"

#include <algorithm>

namespace quor {

void TEvent::Set() {
  std::vector<TEventWatcher*> to_notify;
  {
    std::lock_guard lock(mutex_);
    set_ = true;
    to_notify = watchers_;
    ++notifying_;
  }
  changed_.notify_all();
  for (TEventWatcher* watcher : to_notify) watcher->EventSignalled();
  // Notified under the lock: a waiter may destroy the event as soon as it returns.
  std::lock_guard lock(mutex_);
  --notifying_;
  changed_.notify_all();
}

void TEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void TEvent::Wait() const {
  std::unique_lock lock(mutex_);
  // Also until the setter is done with the event, so the caller may destroy it.
  changed_.wait(lock, [&] { return set_ && notifying_ == 0; });
}

void TEvent::AddWatcher(TEventWatcher* watcher) const {
  std::lock_guard lock(mutex_);
  watchers_.push_back(watcher);
}

void TEvent::RemoveWatcher(TEventWatcher* watcher) const {
  std::unique_lock lock(mutex_);
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), watcher), watchers_.end());
  // A Set() that copied the list before the removal may still be calling the watcher.
  changed_.wait(lock, [&] { return notifying_ == 0; });
}

}  // namespace quor
