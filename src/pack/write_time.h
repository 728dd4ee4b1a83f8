#pragma once
// The last-write time of a client file as precisely as its file system keeps it. The
// packer tells a changed file from a kept one by its size and this time, so a change
// within the same second as the last build must show: the standard library's clock of a
// file is whole seconds on some systems.

#include <cstdint>
#include <optional>
#include <string>

namespace quor {

// Nanoseconds since 1970 of the file at `path` (a link is followed: the packer publishes
// what it leads to); nullopt when it cannot be read, with the system's error for
// LastFileFailureText.
std::optional<int64_t> FileWriteNanoseconds(const std::string& path);

// Whether `recorded`, a time an earlier build stored, is the file's `now`. A state written
// by a packer that read whole seconds holds whole seconds: on such systems a recorded
// whole second also matches a later time within that second, once (the next build stores
// the precise time).
bool SameWriteTime(int64_t recorded, int64_t now);

}  // namespace quor
