#include <cerrno>

#include "shell/file_cause.h"

namespace quor {

TFileCause FileCauseOf(int code) {
  switch (code) {
    case ENOSPC:
    case EDQUOT:
      return TFileCause::DiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return TFileCause::AccessDenied;
    case EBUSY:
    case ETXTBSY:
      return TFileCause::Held;
    default:
      return TFileCause::Other;
  }
}

// Files are not locked against each other here: no program shuts another out.
std::string ProgramsHolding(const std::string&) {
  return {};
}

}  // namespace quor
