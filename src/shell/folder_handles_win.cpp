// The held folders of a root on Windows: each folder, once it is found to be a folder and
// no reparse point, stays open without FILE_SHARE_DELETE, so nobody can rename, move or
// delete it while the run holds it; since the folders above it are held too, the names
// on the way to it keep naming the folders found. A reparse point can still be set on a
// held folder that is empty (FSCTL_SET_REPARSE_POINT needs no delete access): the folder
// that holds a file is looked at through its handle before each operation, as the walk
// looked at every folder. The folders above it hold a held folder each, so they are not
// empty and cannot become one.
//
// Under Wine a program of the host can rename or remove a folder whatever a Windows
// program holds, and a Unix link to a folder opened as itself shows no reparse point
// through its handle: there every folder on the way is also looked at by name before each
// operation, as without held folders.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "shell/file_win.h"
#include "shell/folder_handles.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

using TFolderHandle = std::shared_ptr<const TScopedKernelHandle>;

DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(Utf8ToWide(path).c_str());
}

// The folders on the way, checked by name one by one: for a path below a root no run
// holds.
DWORD CheckByName(const TContainedPath& path, bool create) {
  const std::vector<std::string_view> components = PathComponents(path.Relative);
  if (create && !path.Root.empty() && !DirectoryExists(path.Root)) CreateFolders(path.Root);
  std::string folder = path.Root;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    folder += components[i];
    DWORD attributes = Attributes(folder);
    if (attributes == INVALID_FILE_ATTRIBUTES && create) {
      CreateDirectoryW(Utf8ToWide(folder).c_str(), nullptr);
      attributes = Attributes(folder);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return kErrorLinkOnTheWay;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    folder += '\\';
  }
  return ERROR_SUCCESS;
}

// The attributes of the object a handle is open on; INVALID_FILE_ATTRIBUTES on failure.
DWORD AttributesOf(HANDLE handle) {
  FILE_BASIC_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info))
    return INVALID_FILE_ATTRIBUTES;
  return info.FileAttributes;
}

// Opens the folder at `path` (made first when missing and `create`) to be held: its own
// object, never what a reparse point leads to, shared with everyone but a deleter.
// Reading the listing counts as using the folder's data, so the sharing is enforced.
DWORD OpenFolderToHold(const std::string& path, bool create, TFolderHandle& folder) {
  const std::wstring wide = Utf8ToWide(path);
  const auto open = [&] {
    return TScopedKernelHandle(CreateFileW(
        wide.c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  };
  TScopedKernelHandle handle = open();
  if (!handle && create &&
      (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
    CreateDirectoryW(wide.c_str(), nullptr);
    handle = open();
  }
  if (!handle) return GetLastError();
  const DWORD attributes = AttributesOf(handle.Get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  // By name too: Wine shows a Unix link's reparse point there only.
  const DWORD by_name = Attributes(path);
  if ((attributes | (by_name == INVALID_FILE_ATTRIBUTES ? 0 : by_name)) &
      FILE_ATTRIBUTE_REPARSE_POINT)
    return kErrorLinkOnTheWay;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  folder = std::make_shared<const TScopedKernelHandle>(std::move(handle));
  return ERROR_SUCCESS;
}

// The key of a folder below the root: its names joined with '\'; the root's is empty.
std::string KeyOf(std::span<const std::string_view> folders) {
  std::string key;
  for (const std::string_view name : folders) {
    if (!key.empty()) key += '\\';
    key += name;
  }
  return key;
}

std::string_view ParentKey(std::string_view key) {
  const size_t separator = key.rfind('\\');
  return separator == std::string_view::npos ? std::string_view() : key.substr(0, separator);
}

bool Holdable(std::span<const std::string_view> folders) {
  return std::none_of(folders.begin(), folders.end(),
                      [](std::string_view name) { return name == "." || name == ".."; });
}

struct TKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
};

// A process may hold millions of handles; this bounds what one run keeps.
constexpr size_t kCapacity = 16384;

}  // namespace

struct TFolderHandles::TImpl {
  explicit TImpl(std::string root_text) : root(std::move(root_text)) {}

  // Checks the folders `folders` below the root, holding each once found sound.
  DWORD Check(std::span<const std::string_view> folders, bool create) {
    const std::string key = KeyOf(folders);
    {
      const std::shared_lock lock(mutex);
      if (const auto found = held.find(key); found != held.end()) {
        found->second.LastUse.store(++clock, std::memory_order_relaxed);
        return StillNoReparsePoint(found->second.Folder);
      }
    }
    const std::unique_lock lock(mutex);
    size_t depth = folders.size() + 1;
    auto start = held.end();
    while (depth > 0 && start == held.end()) {
      --depth;
      start = held.find(KeyOf(folders.first(depth)));
    }
    TFolderHandle parent;
    if (start != held.end()) {
      if (depth == folders.size()) return StillNoReparsePoint(start->second.Folder);
      parent = start->second.Folder;
    } else {
      if (create && !root.empty() && !DirectoryExists(root)) CreateFolders(root);
      TFolderHandle opened;
      const DWORD error = OpenFolderToHold(root.empty() ? std::string(".") : root, false, opened);
      if (error != ERROR_SUCCESS) return error;
      Hold("", opened);
      parent = opened;
    }
    std::string path = root + KeyOf(folders.first(depth));
    for (size_t i = depth; i < folders.size(); ++i) {
      if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
      path += folders[i];
      TFolderHandle child;
      const DWORD error = OpenFolderToHold(path, create, child);
      if (error != ERROR_SUCCESS) return error;
      // The folder it was reached through was no reparse point before: nor is it now.
      if (const DWORD parent_check = StillNoReparsePoint(parent); parent_check != ERROR_SUCCESS)
        return parent_check;
      Hold(KeyOf(folders.first(i + 1)), child);
      parent = child;
    }
    return ERROR_SUCCESS;
  }

  // Lets go of the folder `folders` and of everything held below it (closing them, so
  // that the folder itself can be removed).
  void LetGo(std::span<const std::string_view> folders) {
    const std::unique_lock lock(mutex);
    LetGoLocked(KeyOf(folders));
  }

  size_t Count() {
    const std::shared_lock lock(mutex);
    return held.size();
  }

  const std::string root;

 private:
  struct TEntry {
    TFolderHandle Folder;
    size_t Children = 0;  // folders held right below it
    std::atomic<uint64_t> LastUse = 0;
  };

  DWORD StillNoReparsePoint(const TFolderHandle& folder) const {
    const DWORD attributes = AttributesOf(folder->Get());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? kErrorLinkOnTheWay : ERROR_SUCCESS;
  }

  void Hold(const std::string& key, const TFolderHandle& folder) {
    TEntry& entry = held.try_emplace(key).first->second;
    entry.Folder = folder;
    entry.LastUse.store(++clock, std::memory_order_relaxed);
    if (!key.empty()) {
      const auto parent = held.find(ParentKey(key));
      if (parent != held.end()) ++parent->second.Children;
    }
    if (held.size() > kCapacity) LetGoOfLeastUsed();
  }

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
    if (least) LetGoLocked(std::string(*least));
  }

  void LetGoLocked(const std::string& key) {
    std::vector<std::string> going;
    for (const auto& [held_key, entry] : held) {
      if (key.empty() || held_key == key ||
          (held_key.size() > key.size() && held_key.compare(0, key.size(), key) == 0 &&
           held_key[key.size()] == '\\'))
        going.push_back(held_key);
    }
    for (const std::string& gone : going) {
      if (!gone.empty()) {
        const auto parent = held.find(ParentKey(gone));
        if (parent != held.end()) --parent->second.Children;
      }
      held.erase(gone);
    }
  }

  std::shared_mutex mutex;
  std::atomic<uint64_t> clock = 0;
  std::unordered_map<std::string, TEntry, TKeyHash, std::equal_to<>> held;
};

std::shared_ptr<TFolderHandles::TImpl> TFolderHandles::Make(const std::string& root) {
  return std::make_shared<TImpl>(root);
}

size_t TFolderHandles::HeldBy(TImpl& impl) {
  return impl.Count();
}

DWORD CheckFoldersBelow(const TContainedPath& path, bool create) {
  const std::vector<std::string_view> components = PathComponents(path.Relative);
  const std::span<const std::string_view> folders(components.data(),
                                                  components.empty() ? 0 : components.size() - 1);
  const std::shared_ptr<TFolderHandles::TImpl> held = TFolderHandles::Of(path.Root);
  if (!held || !Holdable(folders)) return CheckByName(path, create);
  const DWORD error = held->Check(folders, create);
  return error == ERROR_SUCCESS && RunningUnderWine() ? CheckByName(path, false) : error;
}

void LetGoOfFolder(const TContainedPath& folder) {
  const std::shared_ptr<TFolderHandles::TImpl> held = TFolderHandles::Of(folder.Root);
  if (held) held->LetGo(PathComponents(folder.Relative));
}

}  // namespace quor
