#pragma once
// Sizes and dates of the listed files, looked at by a helper thread from the end of the
// list while the update loop works from its front. On a large installation with nothing
// to do the looks are nearly all of the work, and two cores share them; neither side
// waits for the other, and where they meet a file may be looked at twice.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/file_utils.h"

namespace quor {

struct TPatchItem;

class TSizeDateAhead {
 public:
  // `items` in the loop's order, each at `home` + its file name.
  TSizeDateAhead(std::vector<const TPatchItem*> items, std::string home);
  // Stops the helper and waits for it.
  ~TSizeDateAhead();
  TSizeDateAhead(const TSizeDateAhead&) = delete;
  TSizeDateAhead& operator=(const TSizeDateAhead&) = delete;

  // The look at `item`, the next one of the list, at `path`: the helper's when it has
  // been there, or else one taken now. An item looked at again (a file checked once more)
  // is always looked at now.
  TFileSizeAndDate Take(const TPatchItem& item, const std::string& path);

 private:
  void Run();

  const std::vector<const TPatchItem*> items_;
  const std::string home_;
  std::vector<TFileSizeAndDate> looks_;
  std::unique_ptr<std::atomic<bool>[]> ready_;  // looks_[i] is the helper's
  size_t next_ = 0;                             // the loop's next item
  std::atomic<size_t> loop_at_ = 0;             // the helper stops above it
  static constexpr size_t kNowhere = static_cast<size_t>(-1);
  std::atomic<size_t> helper_at_ = kNowhere;  // the file the helper is looking at
  std::atomic<bool> stopping_ = false;

  std::mutex mutex_;
  std::condition_variable ended_;
  bool running_ = true;
};

}  // namespace quor
