#include "launch/game_launch.h"

#include <chrono>
#include <mutex>
#include <random>

#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/text_utils.h"

namespace quor {

std::string NewLaunchToken() {
  static std::random_device entropy;
  static std::mt19937_64 random(
      (static_cast<uint64_t>(entropy()) << 32) ^ entropy() ^
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return FormatHex8(static_cast<uint32_t>(random())) + FormatHex8(static_cast<uint32_t>(random())) +
         FormatHex8(static_cast<uint32_t>(random()));
}

TLaunchResult LaunchGame(const TUpdaterOptions& options) {
  const std::string program = options.HomeDir() + options.RunProgram;
  if (!options.AllowMultipleRun() && FindProcessByPath(program) != 0)
    return TLaunchResult::AlreadyRunning;
  if (options.RunProgram.empty() || !FileExists(program)) return TLaunchResult::ProgramMissing;
  // Archives carry no permissions: on POSIX the unpacked program must be made runnable.
  MakeExecutable(program);
  SetProcessEnvironment(kLaunchMarkerVariable, NewLaunchToken());
  return StartProcess(program, options.RunParams, ExtractFileDir(NativePath(program)))
             ? TLaunchResult::Started
             : TLaunchResult::StartFailed;
}

}  // namespace quor
