#include "engine/size_date_ahead.h"

#include <thread>

#include "patch/patch_item.h"
#include "tasks/thread_pool.h"

namespace quor {

TSizeDateAhead::TSizeDateAhead(std::vector<const TPatchItem*> items, std::string home)
    : items_(std::move(items)),
      home_(std::move(home)),
      looks_(items_.size()),
      ready_(std::make_unique<std::atomic<bool>[]>(items_.size())) {
  WorkerThreads().Run([this] { Run(); });
}

TSizeDateAhead::~TSizeDateAhead() {
  stopping_ = true;
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return !running_; });
}

TFileSizeAndDate TSizeDateAhead::Take(const TPatchItem& item, const std::string& path) {
  if (next_ < items_.size() && items_[next_] == &item) {
    const size_t index = next_++;
    // First tell the helper where the loop is, then see whether it is at this file now:
    // on Windows its look holds the file open, and the loop may be about to replace it.
    // A look takes microseconds. After this the helper never touches the file again.
    loop_at_.store(index, std::memory_order_seq_cst);
    while (helper_at_.load(std::memory_order_seq_cst) == index) std::this_thread::yield();
    if (ready_[index].load(std::memory_order_acquire)) return looks_[index];
  }
  return GetFileSizeAndDosDate(path);
}

void TSizeDateAhead::Run() {
  std::string path = home_;
  for (size_t index = items_.size(); index-- > 0;) {
    // Claimed before the loop's place is read: the loop reads the two the other way round,
    // so one of the two sides always sees the other.
    helper_at_.store(index, std::memory_order_seq_cst);
    if (stopping_.load(std::memory_order_relaxed) ||
        index <= loop_at_.load(std::memory_order_seq_cst))
      break;
    path.resize(home_.size());
    path += items_[index]->Original.FileName;
    looks_[index] = GetFileSizeAndDosDate(path);
    ready_[index].store(true, std::memory_order_release);
  }
  helper_at_.store(kNowhere, std::memory_order_seq_cst);
  // The last touch of this object, under the lock: the destructor waits for it.
  const std::lock_guard lock(mutex_);
  running_ = false;
  ended_.notify_all();
}

}  // namespace quor
