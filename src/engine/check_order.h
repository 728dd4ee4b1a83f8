#pragma once
// The order in which a run checks the listed files: the patch map's own iteration order
// (its bucket order, fixed by how the map was filled). The check loop, the readers that
// run ahead of it (checksum_read_ahead, folder_looks) and the repairs it takes back all
// follow this one order; they meet only because they take the files in the same order.

#include <vector>

#include "patch/patch_item.h"

namespace quor {

// Every item of `map`, in the order the run checks them; valid while the map is.
std::vector<TPatchItem*> CheckOrder(const TPatchMap& map);

}  // namespace quor
