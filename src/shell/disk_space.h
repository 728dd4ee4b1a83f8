#pragma once
// How much room the drive of a folder has left.

#include <cstdint>
#include <string>

namespace quor {

// Bytes the current user may still write on the drive that holds `folder` (an existing
// folder); -1 when it cannot be told.
int64_t FreeDiskBytes(const std::string& folder);

// The unit the drive of `folder` gives files room in (a file of one byte takes one); 4096
// when it cannot be told.
int64_t DiskAllocationUnit(const std::string& folder);

}  // namespace quor
