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

// How StartProcessAsUser gave the started program its rights.
enum class TStartRights {
  // This process's own, and they are no more than its user's: it is not elevated (Windows)
  // or not root (POSIX).
  Own,
  // The signed-in user's, lowered from this process's raised ones: those of the user's
  // desktop shell (Windows), or of the user who ran sudo (POSIX).
  SignedInUser,
  // This process's own although they are raised: the user's could not be had (see Note).
  OwnRaised,
};

struct TUserStart {
  bool Started = false;
  TStartRights Rights = TStartRights::Own;
  // For OwnRaised: one line that says why the user's rights were not used; else empty.
  std::string Note;
};

// Starts a program as StartProcess does, but with the rights of the signed-in user when
// this process has more: an elevated process (Windows) starts it with the desktop shell's
// rights, a root process run through sudo (POSIX) as the user who ran sudo. Where that
// cannot be done the program gets this process's own rights and the result says why.
TUserStart StartProcessAsUser(const std::string& program, const std::string& params,
                              const std::string& working_dir);

// Full path of the running program's own executable; empty on failure.
std::string ExecutablePath();

// Splits a parameters text into arguments the way Windows programs split their
// command line (quotes group, a backslash escapes only before a quote).
std::vector<std::string> SplitCommandLine(std::string_view params);

}  // namespace quor
