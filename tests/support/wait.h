#pragma once
// Small helpers shared by tests that start programs and wait for what they do.

#include <chrono>
#include <string>
#include <thread>

#include "shell/file_utils.h"
#include "shell/process.h"

namespace quor::test {

// Polls for a condition (every 20 ms, at most 30 s) instead of sleeping a fixed time.
template <class Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Starts a program that was written a moment ago. Under Wine, on a prefix that is still
// new, such a start was seen refused once and taken on the next try: the start itself is
// the condition waited for.
inline bool StartWrittenProgram(const std::string& program, const std::string& params) {
  return WaitFor([&] { return StartProcess(program, params, ""); });
}

// The test helper program built beside the test executables.
inline std::string ProbePath() {
  return ExtractFileDir(ExecutablePath()) + kPathDelim + "quor_child_probe" + QUOR_EXE_SUFFIX;
}

}  // namespace quor::test
