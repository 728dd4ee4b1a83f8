#pragma once
// When the Check and Start buttons can be used. The window applies the rule when a run
// starts and when it ends; Cancel, Minimize and Close are never disabled.

#include "config/updater_options.h"

namespace quor {

// What the rule looks at.
struct TButtonFacts {
  bool Busy = false;               // an update run is in progress
  bool Updated = false;            // the last run since the program started ended well
  bool HasUpdateAddress = false;   // the options' or the patch list's address is a URL
  bool GameProgramNamed = false;   // RunProgram is not empty
  bool GameProgramExists = false;  // the file HomeDir + RunProgram exists
  bool AllowRunAlways = false;
};

struct TButtonStates {
  bool CheckEnabled = false;
  bool StartEnabled = false;
  bool operator==(const TButtonStates&) const = default;
};

// Both disabled while busy. Otherwise Check when there is an address to update from;
// Start when the game program is named and exists, and the options allow it always or
// the last run ended well.
TButtonStates DecideButtons(const TButtonFacts& facts);

// The facts as the options and the installation's folder give them, with the run's own.
TButtonFacts ButtonFacts(const TUpdaterOptions& options, bool busy, bool updated);

}  // namespace quor
