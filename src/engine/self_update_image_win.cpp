/*
 * Makes the PE check the one that decides on Windows.
 */
#include "engine/self_update_image.h"

namespace quor {

bool IsPlausibleExecutable(std::string_view bytes) {
  return IsWindowsGuiProgramX64(bytes);
}

}  // namespace quor
