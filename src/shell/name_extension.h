#pragma once
// The last extension of a file name: the part from the last dot of its last component.

#include <string>
#include <string_view>

namespace quor {

// The name with its last extension (in its last component) replaced by `extension`
// (which starts with a dot); a name without one gets it appended.
std::string ReplaceExtension(std::string_view name, std::string_view extension);

// The name without its last extension ("system\a.dat.lzma" -> "system\a.dat").
std::string StripExtension(std::string_view name);

}  // namespace quor
