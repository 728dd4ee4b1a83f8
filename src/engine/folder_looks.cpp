#include "engine/folder_looks.h"

#include <algorithm>
#include <unordered_map>

#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "tasks/thread_pool.h"

namespace quor {
namespace {

// A file name's folder part and its own name ("a\b\c.dat" -> "a\b", "c.dat").
std::pair<std::string_view, std::string_view> SplitName(std::string_view name) {
  const size_t separator = name.find_last_of("\\/");
  if (separator == std::string_view::npos) return {std::string_view(), name};
  return {name.substr(0, separator), name.substr(separator + 1)};
}

}  // namespace

TFolderLooks::TFolderLooks(std::vector<const TPatchItem*> items, std::string home, size_t helpers,
                           const TStart& start)
    : items_(std::move(items)),
      home_(std::move(home)),
      folder_of_(items_.size()),
      looks_(items_.size()) {
  std::unordered_map<std::string_view, uint32_t> index;
  for (size_t i = 0; i < items_.size(); ++i) {
    const std::string_view folder = SplitName(items_[i]->Original.FileName).first;
    const auto [found, added] = index.emplace(folder, static_cast<uint32_t>(folders_.size()));
    if (added) {
      folders_.push_back(std::make_unique<TFolder>());
      folders_.back()->Relative = folder;
    }
    folders_[found->second]->Members.push_back(static_cast<uint32_t>(i));
    folder_of_[i] = found->second;
  }
  // A helper may end before the next one starts: the count is read from a copy, never
  // from what the helpers count down.
  const size_t started = std::min(helpers, folders_.size());
  helpers_running_ = started;
  for (size_t i = 0; i < started; ++i) {
    if (start) {
      start([this] { Help(); });
    } else {
      WorkerThreads().Run([this] { Help(); });
    }
  }
}

TFolderLooks::~TFolderLooks() {
  stopping_ = true;
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return helpers_running_ == 0; });
}

TFileSizeAndDate TFolderLooks::Take(const TPatchItem& item) {
  if (next_ < items_.size() && items_[next_] == &item) {
    const size_t index = next_++;
    TFolder& folder = *folders_[folder_of_[index]];
    uint8_t state = kUnlisted;
    // First here: the loop lists the folder itself rather than wait for a helper to come.
    if (folder.State.compare_exchange_strong(state, kListing, std::memory_order_acq_rel))
      List(folder);
    for (state = folder.State.load(std::memory_order_acquire); state != kListed;
         state = folder.State.load(std::memory_order_acquire))
      folder.State.wait(state, std::memory_order_acquire);
    return looks_[index];
  }
  return LookAtFile({home_, item.Original.FileName});
}

void TFolderLooks::Help() {
  while (!stopping_.load(std::memory_order_relaxed)) {
    const size_t next = next_folder_.fetch_add(1, std::memory_order_relaxed);
    if (next >= folders_.size()) break;
    TFolder& folder = *folders_[next];
    uint8_t state = kUnlisted;
    if (folder.State.compare_exchange_strong(state, kListing, std::memory_order_acq_rel))
      List(folder);
  }
  // The last touch of this object, under the lock: the destructor waits for it.
  const std::lock_guard lock(mutex_);
  if (--helpers_running_ == 0) ended_.notify_all();
}

void TFolderLooks::List(TFolder& folder) {
  std::vector<std::string_view> names;
  names.reserve(folder.Members.size());
  for (const uint32_t member : folder.Members)
    names.push_back(SplitName(items_[member]->Original.FileName).second);
  std::vector<TFileSizeAndDate> looks(names.size());
  if (LookInFolder({home_, std::string(folder.Relative)}, names, looks) ==
      TFolderListing::NotListed) {
    // A link on the way is looked through, as a look of each file always did.
    for (size_t i = 0; i < names.size(); ++i)
      looks[i] = LookAtFile({home_, items_[folder.Members[i]]->Original.FileName});
    not_listed_.fetch_add(1, std::memory_order_relaxed);
  } else {
    listed_.fetch_add(1, std::memory_order_relaxed);
  }
  for (size_t i = 0; i < names.size(); ++i) looks_[folder.Members[i]] = looks[i];
  folder.State.store(kListed, std::memory_order_release);
  folder.State.notify_all();
}

}  // namespace quor
