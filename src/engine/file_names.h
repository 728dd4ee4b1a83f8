#pragma once
// Names the update run derives from a file's relative name.

#include <string>
#include <string_view>

#include "shell/name_extension.h"  // ReplaceExtension, StripExtension

namespace quor {

// The name for the status line: at most 40 characters whole, otherwise "..." and the last
// 41 characters (characters, not bytes).
std::string DisplayName(std::string_view name);

// The path up to and including its last '/' ("" when there is none).
std::string UrlBase(std::string_view url);
// What follows the last '/' (the whole text when there is none).
std::string LastUrlSegment(std::string_view url);

}  // namespace quor
