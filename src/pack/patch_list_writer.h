#pragma once
// Writes the patch list document the updater reads: one "archive" element per file,
// in the order given, with the file's strong hash when the item has one, the archive's
// size ("packed") when the item's Size is set, and a "delta" child per delta, in the
// item's order.

#include <string>
#include <vector>

#include "patch/patch_item.h"

namespace quor {

std::string WritePatchList(const std::vector<TPatchItem>& items);

}  // namespace quor
