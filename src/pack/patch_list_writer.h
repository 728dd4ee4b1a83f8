#pragma once
// Writes the patch list document the updater reads: one "archive" element per file,
// in the order given.

#include <string>
#include <vector>

#include "patch/patch_item.h"

namespace quor {

std::string WritePatchList(const std::vector<TPatchItem>& items);

}  // namespace quor
