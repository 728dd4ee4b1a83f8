/*
 * Keeps a process-wide, mutex-guarded list pairing each live object's root text with its folders,
 * so a file operation that knows only the root can find them.
 */
#include "shell/folder_handles.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace quor {
namespace {

struct TServed {
  std::string Root;
  std::shared_ptr<TFolderHandles::TImpl> Impl;
};

std::mutex g_served_mutex;
// Newest last; a handful at most (a run's home folder, a test's).
std::vector<TServed>& Served() {
  static std::vector<TServed> served;
  return served;
}

}  // namespace

TFolderHandles::TFolderHandles(std::string root) : impl_(Make(root)) {
  const std::lock_guard lock(g_served_mutex);
  Served().push_back({std::move(root), impl_});
}

TFolderHandles::~TFolderHandles() {
  const std::lock_guard lock(g_served_mutex);
  std::vector<TServed>& served = Served();
  // Matched by Impl, not Root: two objects may serve equal roots, and only this one's entry may
  // go.
  served.erase(std::find_if(served.begin(), served.end(),
                            [&](const TServed& entry) { return entry.Impl == impl_; }));
}

size_t TFolderHandles::Held() const {
  return HeldBy(*impl_);
}

std::shared_ptr<TFolderHandles::TImpl> TFolderHandles::Of(const std::string& root) {
  const std::lock_guard lock(g_served_mutex);
  const std::vector<TServed>& served = Served();
  for (auto it = served.rbegin(); it != served.rend(); ++it) {
    // Exact text comparison: "a" does not find "a/". The returned shared_ptr keeps the folders
    // alive even if their TFolderHandles is destroyed meanwhile.
    if (it->Root == root) return it->Impl;
  }
  return nullptr;
}

}  // namespace quor
