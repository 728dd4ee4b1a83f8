/*
 * Turns the outcome of a run, and the typed faults of downloads and file operations, into fixed
 * words. It goes in two steps: DownloadReason or FileReason narrows a failure to a TEndReason, and
 * EndReasonWord spells that reason. A download that failed on a local file goes on through
 * FileReason, so a full disk gives the same reason whichever operation met it.
 */
#include "engine/end_reason.h"

#include "shell/file_cause.h"

namespace quor {

const char* EndReasonWord(TEndReason reason) {
  switch (reason) {
    case TEndReason::None:
      return "none";
    case TEndReason::Options:
      return "options";
    case TEndReason::Network:
      return "network";
    case TEndReason::Security:
      return "security";
    case TEndReason::ServerStatus:
      return "server-status";
    case TEndReason::ServerAnswer:
      return "server-answer";
    case TEndReason::Signature:
      return "signature";
    case TEndReason::PatchList:
      return "patch-list";
    case TEndReason::DiskFull:
      return "disk-full";
    case TEndReason::AccessDenied:
      return "access-denied";
    case TEndReason::FileInUse:
      return "file-in-use";
    case TEndReason::FileError:
      return "file-error";
    case TEndReason::BadArchive:
      return "bad-archive";
    case TEndReason::NotUpdated:
      return "not-updated";
    case TEndReason::GameRunning:
      return "game-running";
    case TEndReason::Internal:
      return "internal";
  }
  // Reached only by a value outside the enum; with no default in the switch, a compiler can warn
  // when a new reason lacks its word.
  return "internal";
}

const char* RunEndWord(TRunEnd end, const TTransferTotals& totals) {
  switch (end) {
    case TRunEnd::None:
      return "none";
    case TRunEnd::Success:
      // Both counts must be zero: a run that removed one file and repaired none is still
      // "success".
      return totals.Repaired == 0 && totals.Removed == 0 ? "nothing-to-do" : "success";
    case TRunEnd::Failed:
      return "failed";
    case TRunEnd::Cancelled:
      return "cancelled";
    case TRunEnd::HandedOver:
      return "handed-over";
    case TRunEnd::Locked:
      return "locked";
    case TRunEnd::Previewed:
      return "previewed";
  }
  return "none";
}

TEndReason DownloadReason(const TDownloadFailure& failure) {
  switch (failure.Kind) {
    case TDownloadFault::None:
    case TDownloadFault::Cancelled:
    case TDownloadFault::Network:
      break;
    case TDownloadFault::NotAnAddress:
      return TEndReason::Options;
    case TDownloadFault::HttpStatus:
      return TEndReason::ServerStatus;
    case TDownloadFault::BadAnswer:
    case TDownloadFault::TooLarge:
      return TEndReason::ServerAnswer;
    case TDownloadFault::LocalFile:
      // FileReason looks at the code only for the kind Failed, so the system's error is passed on
      // under that kind.
      return FileReason({TFileFault::Failed, failure.SystemError});
  }
  // Kind is tested again because None and Cancelled arrive here too; they give Network whatever
  // Net holds.
  return failure.Kind == TDownloadFault::Network && failure.Net == TNetFault::Insecure
             ? TEndReason::Security
             : TEndReason::Network;
}

TEndReason FileReason(const TFileFailure& failure) {
  switch (failure.Kind) {
    case TFileFault::UnsafePath:
      return TEndReason::NotUpdated;
    case TFileFault::None:
    case TFileFault::Other:
      return TEndReason::FileError;
    case TFileFault::Failed:
      break;
  }
  switch (FileCauseOf(failure.Code)) {
    case TFileCause::DiskFull:
      return TEndReason::DiskFull;
    case TFileCause::AccessDenied:
      return TEndReason::AccessDenied;
    case TFileCause::Held:
      return TEndReason::FileInUse;
    case TFileCause::Other:
      break;
  }
  return TEndReason::FileError;
}

}  // namespace quor
