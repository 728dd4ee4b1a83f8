/*
 * Makes the ELF check the one that decides on this platform.
 */
#include "engine/self_update_image.h"

namespace quor {

bool IsPlausibleExecutable(std::string_view bytes) {
  return IsElfProgramForThisMachine(bytes);
}

}  // namespace quor
