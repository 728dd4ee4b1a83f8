#pragma once
// Starting the game program of the installation: HomeDir + RunProgram with RunParams, in
// the program's own folder, with a fresh launch marker in the environment it inherits.

#include <string>

#include "config/updater_options.h"

namespace quor {

inline constexpr const char* kLaunchMarkerVariable = "__quorUpdater__";

enum class TLaunchResult { Started, AlreadyRunning, ProgramMissing, StartFailed };

// Starts the game unless it already runs from that path (and AllowMultipleRun is off).
TLaunchResult LaunchGame(const TUpdaterOptions& options);

// 24 upper-case hexadecimal digits, new for every call.
std::string NewLaunchToken();

// Sets a variable in this process's environment, inherited by programs started later.
void SetProcessEnvironment(const std::string& name, const std::string& value);

}  // namespace quor
