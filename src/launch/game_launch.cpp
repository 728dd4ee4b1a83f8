#include "launch/game_launch.h"

#include <chrono>
#include <mutex>
#include <random>

#include "launch/launch_texts.h"
#include "shell/contained_path.h"
#include "shell/file_stream.h"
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
  const TContainedPath contained{options.HomeDir(), options.RunProgram};
  const std::string program = contained.Full();
  if (!options.AllowMultipleRun() && FindProcessByPath(program) != 0) {
    outcome.Result = TLaunchResult::AlreadyRunning;
    return outcome;
  }
  // Nothing is started through a link: it could lead to any program outside.
  if (RunsThroughLink(contained) || GetFileSizeAndDosDate(program).NotPlain) {
    outcome.Result = TLaunchResult::ProgramRefused;
    return outcome;
  }
  if (!FileExists(program)) {
    outcome.Result = TLaunchResult::ProgramMissing;
    return outcome;
  }
  // Archives carry no permissions: on POSIX the unpacked program must be made runnable,
  // through the file itself, never a link.
  try {
    TFileStream file(contained, TFileMode::ReadDenyWrite);
    file.MakeExecutable();
  } catch (const std::exception&) {
    // Starting it tells whether it can run.
  }
  SetProcessEnvironment(kLaunchMarkerVariable, NewLaunchToken());
  const TUserStart start =
      StartProcessAsUser(program, options.RunParams, ExtractFileDir(NativePath(program)));
  outcome.Result = start.Started ? TLaunchResult::Started : TLaunchResult::StartFailed;
  outcome.Rights = start.Rights;
  if (start.Rights == TStartRights::OwnRaised)
    outcome.RightsNote =
        FormatText(LaunchText(TLaunchText::RaisedRights, options.Language), {start.Note});
  return outcome;
}

}  // namespace quor
