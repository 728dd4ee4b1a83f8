#pragma once
// Names the update run derives from a file's relative name.

#include <string>
#include <string_view>

namespace quor {

// The name for the status line: at most 40 characters whole, otherwise "..." and the last
// 41 characters (characters, not bytes).
std::string DisplayName(std::string_view name);

// The name with its last extension (in its last component) replaced by `extension`
// (which starts with a dot); a name without one gets it appended.
std::string ReplaceExtension(std::string_view name, std::string_view extension);

// The name without its last extension ("system\a.dat.lzma" -> "system\a.dat").
std::string StripExtension(std::string_view name);

// The path up to and including its last '/' ("" when there is none).
std::string UrlBase(std::string_view url);
// What follows the last '/' (the whole text when there is none).
std::string LastUrlSegment(std::string_view url);

}  // namespace quor
