#include "startup/platform_help.h"

namespace quor {

bool IsPlatformHelpArgument(std::string_view arg) {
  return arg == "/?";
}

}  // namespace quor
