#pragma once
// Relative names from outside (the patch list and its cache, the options' game program)
// are outside input, and the updater runs elevated: a name must stay inside the folder it
// is joined to and name an ordinary file.

#include <string>
#include <string_view>

namespace quor {

// True when `name` is a relative path of ordinary components separated by '\' or '/'.
bool IsSafeRelativeName(std::string_view name);

// Why `name` is refused, for an error message ("component '..'"); empty when it is safe.
std::string UnsafeNameReason(std::string_view name);

}  // namespace quor
