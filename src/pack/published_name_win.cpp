/*
 * Returns the UTF-8 name unchanged, so no character can fail conversion.
 */
#include "pack/published_name.h"

namespace quor {

std::string PublishedName(const std::string& name) {
  return name;
}

}  // namespace quor
