#pragma once
// Sizes and dates of the listed files from one listing of each folder (LookInFolder),
// taken ahead of the update loop, which takes them one by one in its order. On a large
// installation with nothing to do the looks are nearly all of the work: helper threads
// list the folders in the order the loop first needs them, each folder once, and the loop
// lists a folder itself when it gets there first. A folder a helper is listing, the loop
// waits for (a listing takes well under a millisecond); a folder that cannot be listed
// (a link on the way, say) has its files looked at one by one, as before.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/file_utils.h"

namespace quor {

struct TPatchItem;

class TFolderLooks {
 public:
  // Starts one helper's work: on a thread of the workers' pool unless told otherwise.
  using TStart = std::function<void(std::function<void()> help)>;

  // `items` in the loop's order, each at `home` + its file name; `helpers` threads list
  // folders ahead of the loop (none: the loop lists each folder as it first needs it),
  // each started by `start`.
  TFolderLooks(std::vector<const TPatchItem*> items, std::string home, size_t helpers,
               const TStart& start = {});
  // Stops the helpers and waits for them.
  ~TFolderLooks();
  TFolderLooks(const TFolderLooks&) = delete;
  TFolderLooks& operator=(const TFolderLooks&) = delete;

  // The look at `item`, the next one of the list: from its folder's listing. An item
  // looked at again (a file checked once more) is looked at afresh.
  TFileSizeAndDate Take(const TPatchItem& item);

  // How many folders were listed (each once), and how many could not be.
  size_t FoldersListed() const { return listed_.load(std::memory_order_relaxed); }
  size_t FoldersNotListed() const { return not_listed_.load(std::memory_order_relaxed); }

 private:
  enum TFolderState : uint8_t { kUnlisted, kListing, kListed };
  struct TFolder {
    std::string_view Relative;      // the folder below home, as the file names give it
    std::vector<uint32_t> Members;  // the items in it, in the loop's order
    std::atomic<uint8_t> State = kUnlisted;
  };

  void Help();
  // Lists folder `f` once its caller has claimed it (kListing), then marks it kListed.
  void List(TFolder& folder);

  const std::vector<const TPatchItem*> items_;
  const std::string home_;
  std::vector<std::unique_ptr<TFolder>> folders_;  // in the order the loop first needs them
  std::vector<uint32_t> folder_of_;                // item -> its folder
  std::vector<TFileSizeAndDate> looks_;
  size_t next_ = 0;                      // the loop's next item
  std::atomic<size_t> next_folder_ = 0;  // the next folder a helper tries
  std::atomic<bool> stopping_ = false;
  std::atomic<size_t> listed_ = 0;
  std::atomic<size_t> not_listed_ = 0;

  std::mutex mutex_;
  std::condition_variable ended_;
  size_t helpers_running_ = 0;
};

}  // namespace quor
