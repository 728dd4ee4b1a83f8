#include <windows.h>

#include "launch/game_launch.h"
#include "shell/wide_text_win.h"

namespace quor {

// The process environment block, which CreateProcessW hands to the new process.
void SetProcessEnvironment(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
}

}  // namespace quor
