// One value of the patch list's registry cache: an item that reads names a safe relative
// file, with a size of at least zero and its archive beside it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz_check.h"
#include "patch/patch_list_cache.h"
#include "shell/safe_name.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  try {
    const auto item = quor::ParsePatchListCacheValue(value);
    if (!item) return 0;
    QUOR_FUZZ_CHECK(quor::IsSafeRelativeName(item->Original.FileName));
    QUOR_FUZZ_CHECK(item->Original.Size >= 0);
    QUOR_FUZZ_CHECK(item->ArchiveName() == item->Original.FileName + quor::kArchiveSuffix);
  } catch (const std::runtime_error&) {
    // A malformed number.
  }
  return 0;
}
