#pragma once
// How and why an update run ended, as words that stay the same in every language and
// every release: the console updater's --json gives them to scripts beside the translated
// text. The words are part of what the README documents; a word, once given, keeps its
// meaning.

#include "engine/transfer_totals.h"
#include "engine/update_host.h"
#include "shell/file_error.h"
#include "workers/download_thread.h"

namespace quor {

// Why a run failed (None for every other end).
enum class TEndReason {
  None,
  Options,       // the options (beside the program or from the server) cannot be read or used
  Network,       // a server cannot be reached: its name, the connection, a time-out, a cut, a proxy
  Security,      // a connection could not be secured (the certificate, the TLS handshake)
  ServerStatus,  // a server answered with an error status (404, 503, ...)
  ServerAnswer,  // a server's answer does not read, or is larger than it may be
  Signature,     // a signature is missing or not valid, or a file lacks its strong hash
  PatchList,     // the patch list does not read, or names a file the updater refuses
  DiskFull,      // the disk has no room for the update, or filled up during it
  AccessDenied,  // the system refused a file operation
  FileInUse,     // another program holds a file
  FileError,     // a file operation failed otherwise
  BadArchive,    // an archive (or delta) did not give the listed file
  NotUpdated,    // a listed file could not be put in place safely (a link on its way)
  GameRunning,   // the game kept a file in use and the player gave up
  Internal,      // an error the run did not expect
};

// "network", "disk-full", ...; "none" for None.
const char* EndReasonWord(TEndReason reason);

// "success", "failed", "cancelled", "handed-over", "locked", "previewed"; a success that
// put no file in place and removed none is "nothing-to-do". "none" before any run.
const char* RunEndWord(TRunEnd end, const TTransferTotals& totals);

// Why a download failed, as a reason (Network when the failure says no more).
TEndReason DownloadReason(const TDownloadFailure& failure);

// Why a file operation failed, as a reason (FileError when the failure says no more).
TEndReason FileReason(const TFileFailure& failure);

}  // namespace quor
