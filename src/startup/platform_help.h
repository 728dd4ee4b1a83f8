#pragma once
// The platform's own way of asking a console program for its help, besides --help and -h.

#include <string_view>

namespace quor {

// True for "/?" on Windows, where programs take it for help; elsewhere "/?" may be a path
// and nothing is.
bool IsPlatformHelpArgument(std::string_view arg);

}  // namespace quor
