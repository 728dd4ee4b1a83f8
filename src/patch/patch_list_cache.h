#pragma once
// The form of one value of the patch map kept with the installation's state between runs
// (one REG_SZ value per item, named by its ordinal: "1", "2", ...):
//   archive|<file name>|<archive CRC-32>|<file CRC-32>|<file size>|<file DOS date>[|<hash>
//   [|<archive size>|<deltas>]]
// with the checksums as eight upper-case hexadecimal digits and the numbers in decimal;
// the file's strong hash, when the list gave one, follows as 64 hexadecimal digits (older
// readers take the first six fields only). When the list gave the archive's size or
// deltas, they follow (the hash field empty when there is none), the deltas as
// "<base CRC-32>:<size>:<CRC-32>" joined by commas (readers that know only the hash stop
// before them), one of the difference form with "diff:" before it.

#include <memory>
#include <string>
#include <string_view>

#include "patch/patch_item.h"

namespace quor {

// The value that holds `item`.
std::string FormatPatchListCacheValue(const TPatchItem& item);

// One value's text as an item; nullptr when its first field is not "archive" (any ASCII
// case), it has fewer than six fields or its file name is unsafe. Throws
// std::runtime_error when a number field is malformed. A seventh field is the strong hash
// when it is one; an eighth the archive's size; a ninth the deltas, of which damaged ones
// are left out.
std::unique_ptr<TPatchItem> ParsePatchListCacheValue(std::string_view value);

}  // namespace quor
