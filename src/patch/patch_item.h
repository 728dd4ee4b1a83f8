#pragma once
// The records that carry a file through an update run, and the maps that hold them.

#include "patch/file_records.h"
#include "patch/owning_string_hash.h"
#include "patch/patch_map.h"

namespace quor {

// Relative archive name -> archive file, as listed from the local archive folder.
using TFileMap = tOwningStringHash<TFileItem>;

}  // namespace quor
