/*
 * Keeps one process-wide hook in an atomic pointer; FileSystemStep loads it once, then calls it if
 * non-null.
 */
#include "shell/file_system_steps.h"

#include <atomic>

namespace quor {
namespace {

std::atomic<TFileSystemStepHook> g_hook{nullptr};

}  // namespace

void SetFileSystemStepHook(TFileSystemStepHook hook) {
  g_hook.store(hook, std::memory_order_release);
}

void FileSystemStep() {
  if (const TFileSystemStepHook hook = g_hook.load(std::memory_order_acquire)) hook();
}

}  // namespace quor
