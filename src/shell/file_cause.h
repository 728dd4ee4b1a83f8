#pragma once
// What a file operation's system error means for the player: the disk is full, access is
// denied, another program holds the file. On Windows the program that holds a file can be
// named (through the Restart Manager).

#include <string>

namespace quor {

enum class TFileCause {
  Other,
  DiskFull,
  AccessDenied,
  Held,  // another program has the file open in a way that shuts this one out
};

// The cause behind the system's error number `code` (errno natively, GetLastError() on
// Windows).
TFileCause FileCauseOf(int code);

// The names of the programs that hold the file `path` open, separated by ", "; empty when
// none is known (or the system cannot tell, as natively).
std::string ProgramsHolding(const std::string& path);

}  // namespace quor
