// Linked into the console updater for the kill sweep only. With QUOR_KILL_AT_STEP=N in
// the environment the program ends at its Nth file-system step as a killed program ends
// (nothing of it runs any more: no destructor, no flush); with QUOR_STEPS_FILE=PATH it
// writes the number of steps it took to PATH when it ends on its own.

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "kill_self.h"
#include "shell/file_system_steps.h"

namespace {

std::atomic<long> g_steps{0};
long g_kill_at = 0;
const char* g_steps_file = nullptr;

void CountStep() {
  if (++g_steps == g_kill_at) quor::test::KillSelf();
}

void WriteStepCount() {
  if (std::FILE* out = std::fopen(g_steps_file, "w")) {
    std::fprintf(out, "%ld\n", g_steps.load());
    std::fclose(out);
  }
}

// Installed before main runs, so the program counts from its first step.
const bool g_installed = [] {
  if (const char* at = std::getenv("QUOR_KILL_AT_STEP")) g_kill_at = std::atol(at);
  g_steps_file = std::getenv("QUOR_STEPS_FILE");
  if (g_steps_file) std::atexit(WriteStepCount);
  if (g_kill_at > 0 || g_steps_file) quor::SetFileSystemStepHook(CountStep);
  return true;
}();

}  // namespace
