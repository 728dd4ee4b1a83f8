#pragma once
// A failed file operation: the message names the file, Code() is the system's error
// number (errno, or GetLastError() on Windows).

#include <stdexcept>
#include <string>

namespace quor {

class TFileError : public std::runtime_error {
 public:
  TFileError(const std::string& what, int code) : std::runtime_error(what), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// A path below a trusted folder that runs through a link (a symbolic link, a junction or
// another reparse point), or ends in something that is not a plain file. Nothing was read
// or written through it.
class TUnsafePathError : public TFileError {
 public:
  using TFileError::TFileError;
};

}  // namespace quor
