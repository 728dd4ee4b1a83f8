/*
 * Converts the name from UTF-8 to one byte per character.
 */
#include "pack/published_name.h"
#include "shell/codepage_1251.h"

namespace quor {

std::string PublishedName(const std::string& name) {
  return Utf8ToCp1251(name);
}

}  // namespace quor
