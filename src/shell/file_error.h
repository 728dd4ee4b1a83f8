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

}  // namespace quor
