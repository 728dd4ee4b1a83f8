#pragma once
// The command-line modes every updater program understands: the help box, the clean-up of
// the stored state, and the two steps by which a newly downloaded updater replaces the
// running one ("/update" copies the new file over the old one and starts it with
// "/delete", which removes the new file again).

#include <functional>
#include <string>
#include <vector>

#include "config/updater_options.h"
#include "shell/date_time.h"
#include "shell/language.h"

namespace quor {

inline constexpr const char* kApplicationTitle = "QuorUpdater — Velmora Games";

struct TCommandLineContext {
  // The arguments; element 0 is the running program's own full path.
  std::vector<std::string> Args;
  TUpdaterOptions* Options = nullptr;
  TDateTime ExeDate = -1;
  // Shows the help text (a message box in the window program), in the options' language.
  std::function<void(const std::string& text)> ShowHelp;
  // The retry budget of "/update" and "/delete" and the pause between attempts.
  int RetryBudgetMs = 5000;
  int RetryStepMs = 133;
};

// True when the arguments are those of a start by a hand-over ("/delete"): such a
// program must not hand over to yet another updater in the same start.
bool IsHandOverStart(const std::vector<std::string>& args);

// Performs the mode argument 1 selects; true when the program is to end afterwards.
bool RunCommandLineMode(const TCommandLineContext& context);

// The help text in `language`, lines separated by a carriage return.
std::string HelpText(TDateTime exe_date, TLanguage language);

}  // namespace quor
