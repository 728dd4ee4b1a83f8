// The held folders of a root: descriptors opened one folder at a time from the root
// (O_NOFOLLOW | O_DIRECTORY). From the first change a run makes below the root, each is
// watched for being moved (inotify, IN_MOVE_SELF on the folder the descriptor is, reached
// through /proc/self/fd so that no name is looked up again); a move of a folder reports
// only that folder, so letting go of one lets go of everything held below it. Until then
// the folders are only looked into, which a moved folder cannot make unsafe, and no watch
// is set: ending a watch costs the kernel a wait of up to several milliseconds, which a
// run that changes nothing need not pay. Without inotify, changes walk every time.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "shell/file_posix.h"
#include "shell/file_utils.h"
#include "shell/folder_handles.h"

namespace quor {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr uint32_t kWatched = IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR;

// One folder below `dir_fd`, never through a link (errno ELOOP for one); made first when
// missing and `create`.
TScopedFd OpenChildFolder(int dir_fd, const std::string& name, bool create) {
  TScopedFd child(::openat(dir_fd, name.c_str(), kFolderFlags));
  if (!child && errno == ENOENT && create) {
    if (::mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return {};
    child.Reset(::openat(dir_fd, name.c_str(), kFolderFlags));
  }
  if (!child && errno == ENOTDIR) {
    // O_DIRECTORY answers a link with ENOTDIR: tell it apart from a plain file.
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
      errno = ELOOP;
    else
      errno = ENOTDIR;
  }
  return child;
}

// The trusted folder itself, taken as it is given; made with its parents when missing and
// `create`.
TScopedFd OpenRoot(const std::string& root, bool create) {
  const std::string native = root.empty() ? std::string(".") : NativePath(root);
  TScopedFd folder(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder && errno == ENOENT && create) {
    std::error_code error;
    std::filesystem::create_directories(ToFsPath(root), error);
    folder.Reset(::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return folder;
}

TFolderRef Share(TScopedFd fd) {
  if (!fd) return nullptr;
  return std::make_shared<const TScopedFd>(std::move(fd));
}

// The walk without held folders: from the root, one folder at a time.
TFolderRef Walk(const std::string& root, std::span<const std::string_view> folders, bool create) {
  TScopedFd folder = OpenRoot(root, create);
  for (size_t i = 0; folder && i < folders.size(); ++i)
    folder = OpenChildFolder(folder.Get(), std::string(folders[i]), create);
  return Share(std::move(folder));
}

// "." and ".." would make two names for one folder (and lead out of it): such a way is
// walked as it is, never held. Names from outside are refused long before this.
bool Holdable(std::span<const std::string_view> folders) {
  return std::none_of(folders.begin(), folders.end(),
                      [](std::string_view name) { return name == "." || name == ".."; });
}

// The key of a folder below the root: its names joined with '/'; the root's is empty.
std::string KeyOf(std::span<const std::string_view> folders) {
  std::string key;
  for (const std::string_view name : folders) {
    if (!key.empty()) key += '/';
    key += name;
  }
  return key;
}

std::string_view ParentKey(std::string_view key) {
  const size_t separator = key.rfind('/');
  return separator == std::string_view::npos ? std::string_view() : key.substr(0, separator);
}

// Half of what the process may hold open, leaving room for everything else it opens.
size_t FolderCapacity() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  const auto usable = static_cast<size_t>(limit.rlim_cur);
  return std::clamp<size_t>(usable > 128 ? (usable - 128) / 2 : 0, 16, 8192);
}

struct TKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

}  // namespace

struct TFolderHandles::TImpl {
  explicit TImpl(std::string root_text) : root(std::move(root_text)), capacity(FolderCapacity()) {}

  ~TImpl() {
    if (watcher.joinable()) {
      const uint64_t one = 1;
      static_cast<void>(::write(stop.Get(), &one, sizeof one));
      watcher.join();
    }
  }

  // The folder `folders` below the root (held, or walked to and held).
  TFolderRef Folder(std::span<const std::string_view> folders, bool create, TFolderUse use) {
    if (use == TFolderUse::Change) {
      if (!watching.load(std::memory_order_acquire)) {
        const std::unique_lock lock(mutex);
        if (!watching.load(std::memory_order_relaxed)) StartWatching();
      }
      if (!notify) return Walk(root, folders, create);
      if (news.load(std::memory_order_acquire)) {
        const std::unique_lock lock(mutex);
        TakeNews();
      }
    }
    const std::string key = KeyOf(folders);
    {
      const std::shared_lock lock(mutex);
      if (const auto found = held.find(key); found != held.end()) {
        found->second.LastUse.store(++clock, std::memory_order_relaxed);
        return found->second.Folder;
      }
    }
    const std::unique_lock lock(mutex);
    // The nearest folder held on the way (its names are the first `depth`), if any.
    size_t depth = folders.size() + 1;
    auto start = held.end();
    while (depth > 0 && start == held.end()) {
      --depth;
      start = held.find(KeyOf(folders.first(depth)));
    }
    TFolderRef folder;
    bool holding = true;
    if (start != held.end()) {
      folder = start->second.Folder;
      start->second.LastUse.store(++clock, std::memory_order_relaxed);
      if (depth == folders.size()) return folder;  // held meanwhile by another caller
    } else {
      folder = Share(OpenRoot(root, create));
      if (!folder) return nullptr;
      holding = Hold("", folder);
    }
    for (size_t i = depth; i < folders.size(); ++i) {
      folder = Share(OpenChildFolder(folder->Get(), std::string(folders[i]), create));
      if (!folder) return nullptr;
      // Below a folder that could not be held, nothing is: a move of it would go unseen.
      holding = holding && Hold(KeyOf(folders.first(i + 1)), folder);
    }
    return folder;
  }

  // Lets go of the folder `folders` and of everything held below it.
  void LetGo(std::span<const std::string_view> folders) {
    const std::unique_lock lock(mutex);
    LetGoLocked(KeyOf(folders), false);
  }

  size_t Count() {
    const std::shared_lock lock(mutex);
    return held.size();
  }

 private:
  struct TEntry {
    TFolderRef Folder;
    int Watch = -1;
    size_t Children = 0;  // folders held right below it
    std::atomic<uint64_t> LastUse = 0;
  };

  // What was held only to be looked into may have moved meanwhile unseen: it is let go,
  // and walked to again under watch. The watches' news is read on a thread of its own,
  // which raises a flag: a change then costs no call to ask for it.
  void StartWatching() {
    notify.Reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    stop.Reset(::eventfd(0, EFD_CLOEXEC));
    if (notify && stop) {
      try {
        watcher = std::thread([this] { Watch(); });
      } catch (const std::system_error&) {
        notify.Reset();
      }
    } else {
      notify.Reset();
    }
    LetGoLocked("", false);
    watching.store(true, std::memory_order_release);
  }

  void Watch() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd waits[2] = {{notify.Get(), POLLIN, 0}, {stop.Get(), POLLIN, 0}};
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (waits[1].revents != 0) return;
      std::vector<std::pair<int, uint32_t>> events;
      for (;;) {
        const ssize_t got = ::read(notify.Get(), buffer, sizeof buffer);
        if (got <= 0) break;  // EAGAIN: nothing more for now
        for (ssize_t at = 0; at < got;) {
          inotify_event event{};
          std::copy_n(buffer + at, sizeof event, reinterpret_cast<char*>(&event));
          at += static_cast<ssize_t>(sizeof event + event.len);
          events.emplace_back(event.wd, event.mask);
        }
      }
      if (events.empty()) continue;
      {
        const std::lock_guard lock(news_mutex);
        news_events.insert(news_events.end(), events.begin(), events.end());
      }
      news.store(true, std::memory_order_release);
    }
  }

  bool Hold(const std::string& key, const TFolderRef& folder) {
    int watch = -1;
    if (watching.load(std::memory_order_relaxed)) {
      if (!notify) return false;
      const std::string watched = "/proc/self/fd/" + std::to_string(folder->Get());
      watch = ::inotify_add_watch(notify.Get(), watched.c_str(), kWatched);
      if (watch < 0) return false;
      by_watch.emplace(watch, key);
    }
    TEntry& entry = held.try_emplace(key).first->second;
    entry.Folder = folder;
    entry.Watch = watch;
    entry.LastUse.store(++clock, std::memory_order_relaxed);
    if (!key.empty()) ++held.find(ParentKey(key))->second.Children;
    if (held.size() > capacity) LetGoOfLeastUsed();
    return true;
  }

  // A folder with nothing held below it: letting go of one above would let go of more.
  void LetGoOfLeastUsed() {
    const std::string* least = nullptr;
    uint64_t least_use = UINT64_MAX;
    for (const auto& [key, entry] : held) {
      const uint64_t use = entry.LastUse.load(std::memory_order_relaxed);
      if (entry.Children == 0 && use < least_use) {
        least = &key;
        least_use = use;
      }
    }
    if (least) LetGoLocked(std::string(*least), false);
  }

  // What the watches told since last time: each folder moved (or gone) is let go, with
  // what lies below it.
  void TakeNews() {
    news.store(false, std::memory_order_relaxed);
    std::vector<std::pair<int, uint32_t>> events;
    {
      const std::lock_guard lock(news_mutex);
      events.swap(news_events);
    }
    for (const auto& [watch, mask] : events) {
      if (mask & IN_Q_OVERFLOW) {
        LetGoLocked("", false);
        continue;
      }
      const bool watch_gone = (mask & IN_IGNORED) != 0;
      std::vector<std::string> keys;
      const auto [first, last] = by_watch.equal_range(watch);
      for (auto it = first; it != last; ++it) keys.push_back(it->second);
      for (const std::string& key : keys) LetGoLocked(key, watch_gone);
    }
  }

  void LetGoLocked(const std::string& key, bool watch_gone) {
    std::vector<std::string> going;
    for (const auto& [held_key, entry] : held) {
      if (key.empty() || held_key == key ||
          (held_key.size() > key.size() && held_key.compare(0, key.size(), key) == 0 &&
           held_key[key.size()] == '/'))
        going.push_back(held_key);
    }
    for (const std::string& gone : going) {
      const auto found = held.find(gone);
      TEntry& entry = found->second;
      if (entry.Watch >= 0) {
        const auto [first, last] = by_watch.equal_range(entry.Watch);
        for (auto it = first; it != last; ++it) {
          if (it->second == gone) {
            by_watch.erase(it);
            break;
          }
        }
        if (!watch_gone && by_watch.count(entry.Watch) == 0)
          ::inotify_rm_watch(notify.Get(), entry.Watch);
      }
      if (!gone.empty()) {
        const auto parent = held.find(ParentKey(gone));
        if (parent != held.end()) --parent->second.Children;
      }
      held.erase(found);
    }
  }

 public:
  const std::string root;

 private:
  // Held shared to look a folder up, alone to change what is held.
  std::shared_mutex mutex;
  std::atomic<uint64_t> clock = 0;  // orders the uses, for letting go of the least used
  // Set at the first change; the folders held from then on are watched.
  std::atomic<bool> watching = false;
  TScopedFd notify;  // invalid once watching: inotify is not to be had, changes walk
  TScopedFd stop;    // tells the watcher to end
  std::thread watcher;
  std::mutex news_mutex;
  std::vector<std::pair<int, uint32_t>> news_events;
  std::atomic<bool> news = false;  // news_events holds events not taken yet
  const size_t capacity;
  std::unordered_map<std::string, TEntry, TKeyHash, std::equal_to<>> held;
  std::unordered_multimap<int, std::string> by_watch;
};

std::shared_ptr<TFolderHandles::TImpl> TFolderHandles::Make(const std::string& root) {
  return std::make_shared<TImpl>(root);
}

size_t TFolderHandles::HeldBy(TImpl& impl) {
  return impl.Count();
}

TFolderRef OpenParentFolder(const TContainedPath& path, bool create_folders, std::string& leaf,
                            TFolderUse use) {
  const std::vector<std::string_view> components = PathComponents(path.Relative);
  if (components.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  leaf = std::string(components.back());
  const std::span<const std::string_view> folders(components.data(), components.size() - 1);
  const std::shared_ptr<TFolderHandles::TImpl> held = TFolderHandles::Of(path.Root);
  if (!held || !Holdable(folders)) return Walk(path.Root, folders, create_folders);
  return held->Folder(folders, create_folders, use);
}

TFolderRef OpenFolder(const TContainedPath& folder, TFolderUse use) {
  const std::vector<std::string_view> folders = PathComponents(folder.Relative);
  const std::shared_ptr<TFolderHandles::TImpl> held = TFolderHandles::Of(folder.Root);
  if (!held || !Holdable(folders)) return Walk(folder.Root, folders, false);
  return held->Folder(folders, false, use);
}

void LetGoOfFolder(const TContainedPath& folder) {
  const std::shared_ptr<TFolderHandles::TImpl> held = TFolderHandles::Of(folder.Root);
  if (held) held->LetGo(PathComponents(folder.Relative));
}

bool LetGoIfDeleted(const TContainedPath& path, const TFolderRef& folder) {
  const int error = errno;
  struct stat info {};
  const bool deleted = folder && ::fstat(folder->Get(), &info) == 0 && info.st_nlink == 0;
  const std::shared_ptr<TFolderHandles::TImpl> held = TFolderHandles::Of(path.Root);
  if (deleted && held) {
    const std::vector<std::string_view> components = PathComponents(path.Relative);
    if (!components.empty())
      held->LetGo(std::span<const std::string_view>(components.data(), components.size() - 1));
  }
  errno = error;
  return deleted && held;
}

}  // namespace quor
