#pragma once
// What the player is told about a failure, made here from the workers' typed faults: the
// workers and the network layer report facts, the run shows them.

#include <string>

#include "workers/download_thread.h"

namespace quor {

// Why a connection could not be secured ("certificate has expired", ...); empty when the
// download did not fail for that.
std::string SecurityReason(const TDownloadFailure& failure);

// Of two failures of the same request at different sources, the one to tell the player:
// a connection that could not be secured outranks every other reason, else the later.
const TDownloadFailure& MoreTelling(const TDownloadFailure& earlier, const TDownloadFailure& later);

// `text`, followed by the security reason in brackets when there is one: a player with a
// wrong clock or a meddling network can act on it.
std::string WithSecurityReason(const std::string& text, const TDownloadFailure& failure);

}  // namespace quor
