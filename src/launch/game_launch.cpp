#include "launch/game_launch.h"

#include <chrono>
#include <mutex>
#include <random>

#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/safe_name.h"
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

TLaunchOutcome LaunchGame(const TUpdaterOptions& options) {
  TLaunchOutcome outcome;
  if (options.RunProgram.empty()) {
    outcome.Result = TLaunchResult::ProgramMissing;
    return outcome;
  }
  // The options may come from a server: the name must stay inside the installation, like
  // a patch-list name, before it is even looked for.
  if (!IsSafeRelativeName(options.RunProgram)) {
    outcome.Result = TLaunchResult::ProgramRefused;
    return outcome;
  }
  const std::string program = options.HomeDir() + options.RunProgram;
  if (!options.AllowMultipleRun() && FindProcessByPath(program) != 0) {
    outcome.Result = TLaunchResult::AlreadyRunning;
    return outcome;
  }
  if (!FileExists(program)) {
    outcome.Result = TLaunchResult::ProgramMissing;
    return outcome;
  }
  // Archives carry no permissions: on POSIX the unpacked program must be made runnable.
  MakeExecutable(program);
  SetProcessEnvironment(kLaunchMarkerVariable, NewLaunchToken());
  const TUserStart start =
      StartProcessAsUser(program, options.RunParams, ExtractFileDir(NativePath(program)));
  outcome.Result = start.Started ? TLaunchResult::Started : TLaunchResult::StartFailed;
  outcome.Rights = start.Rights;
  if (start.Rights == TStartRights::OwnRaised)
    outcome.RightsNote = "The game got the updater's raised rights: " + start.Note;
  return outcome;
}

}  // namespace quor
