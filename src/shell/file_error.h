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

// What kind of failure a file operation met, for callers that decide by it.
enum class TFileFault {
  None,
  UnsafePath,  // a link on the way, or not a plain file (TUnsafePathError)
  Failed,      // the system refused or failed the operation (Code says why)
  Other,       // not a file operation's failure
};

struct TFileFailure {
  TFileFault Kind = TFileFault::None;
  int Code = 0;  // the system's error number, when known
};

// The failure `error` stands for.
inline TFileFailure FileFailureOf(const std::exception& error) {
  if (const auto* unsafe = dynamic_cast<const TUnsafePathError*>(&error))
    return {TFileFault::UnsafePath, unsafe->Code()};
  if (const auto* file = dynamic_cast<const TFileError*>(&error))
    return {TFileFault::Failed, file->Code()};
  return {TFileFault::Other, 0};
}

}  // namespace quor
