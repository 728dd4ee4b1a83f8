#pragma once
// Processes: finding a running program by its path and starting programs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// ID of a running process whose executable's full path equals `path` (A-Z compared
// without case); the last match of the process list; 0 when none or on failure.
uint32_t FindProcessByPath(const std::string& path);

// Starts `program` with the command line "\"program\" params" (params only when not
// empty) in `working_dir` (the caller's folder when empty), inheriting the caller's
// environment. Does not wait. True when the process was created.
bool StartProcess(const std::string& program, const std::string& params,
                  const std::string& working_dir);

// Full path of the running program's own executable; empty on failure.
std::string ExecutablePath();

// Splits a parameters text into arguments the way Windows programs split their
// command line (quotes group, a backslash escapes only before a quote).
std::vector<std::string> SplitCommandLine(std::string_view params);

}  // namespace quor
