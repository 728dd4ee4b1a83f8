#include "startup/platform_help.h"

namespace quor {

bool IsPlatformHelpArgument(std::string_view) {
  return false;
}

}  // namespace quor
