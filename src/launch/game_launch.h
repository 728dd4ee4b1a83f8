#pragma once
// Starting the game program of the installation: HomeDir + RunProgram with RunParams, in
// the program's own folder, with a fresh launch marker in the environment it inherits and
// no more rights than the signed-in user has.

#include <string>

#include "config/updater_options.h"
#include "shell/process.h"

namespace quor {

inline constexpr const char* kLaunchMarkerVariable = "__quorUpdater__";

enum class TLaunchResult {
  Started,
  AlreadyRunning,
  ProgramMissing,
  // RunProgram is no safe relative name (it could name a program outside the
  // installation): nothing was started.
  ProgramRefused,
  StartFailed,
};

struct TLaunchOutcome {
  TLaunchResult Result = TLaunchResult::StartFailed;
  // How the game got its rights; meaningful when it was started.
  TStartRights Rights = TStartRights::Own;
  // A line for the log, in the options' language, when the game had to be started with the
  // updater's raised rights (the signed-in user's could not be had); empty otherwise.
  std::string RightsNote;
};

// Starts the game unless its name is refused or it already runs from that path (and
// AllowMultipleRun is off).
TLaunchOutcome LaunchGame(const TUpdaterOptions& options);

// 24 upper-case hexadecimal digits, new for every call.
std::string NewLaunchToken();

// Sets a variable in this process's environment, inherited by programs started later.
void SetProcessEnvironment(const std::string& name, const std::string& value);

}  // namespace quor
