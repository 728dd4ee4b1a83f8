#pragma once
// What the player is told about a failure, made here from the workers' typed faults: the
// workers and the network layer report facts, the run shows them. The text of what failed
// stays as it always was; the cause follows it in brackets.

#include <string>

#include "shell/file_error.h"
#include "shell/language.h"
#include "workers/download_thread.h"

namespace quor {

// Why a connection could not be secured ("certificate has expired", ...); empty when the
// download did not fail for that.
std::string SecurityReason(const TDownloadFailure& failure);

// Why a download failed, as the player is told it in `language`: the security reason,
// the server that cannot be reached, the name that does not resolve, the status it
// answered, the connection cut, the disk full...; empty when nothing more can be said.
std::string DownloadCause(const TDownloadFailure& failure, TLanguage language);

// Why the file at `path` could not be read or written: the disk is full, access denied,
// the file held by another program (named where the system can tell).
std::string FileCause(const TFileFailure& failure, const std::string& path, TLanguage language);

// Of two failures of the same request at different sources, the one to tell the player:
// a connection that could not be secured outranks every other reason, else the later.
const TDownloadFailure& MoreTelling(const TDownloadFailure& earlier, const TDownloadFailure& later);

// `text`, followed by " (cause)" when there is one.
std::string WithCause(const std::string& text, const std::string& cause);

}  // namespace quor
