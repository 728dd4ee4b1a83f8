#pragma once
// The terminal quorpack reports to.

namespace quor::pack {

// Prepares standard output (UTF-8 on a Windows console) and tells whether it is a
// terminal, where progress can be one line drawn over and over.
bool PrepareConsole();

}  // namespace quor::pack
