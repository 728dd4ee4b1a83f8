// The patch list reader: every entry it returns names a safe relative file, with a size of
// at least zero and its archive beside it.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz_check.h"
#include "patch/patch_list.h"
#include "shell/safe_name.h"
#include "shell/text_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quor::TMemoryStream stream(std::string_view(reinterpret_cast<const char*>(data), size));
  quor::TPatchMap map;
  try {
    quor::ReadPatchList(stream, map);
  } catch (const std::runtime_error&) {
    // Refused documents are fine; what they left in the map is still checked.
  }
  for (auto it = map.GetIterator(); const quor::TPatchItem* item = it.Value(); it.Next()) {
    QUOR_FUZZ_CHECK(quor::IsSafeRelativeName(item->Original.FileName));
    // A later entry whose name differs only in Latin case replaces the value, not the key.
    QUOR_FUZZ_CHECK(quor::EqualsNoCase(it.Key(), item->Original.FileName));
    QUOR_FUZZ_CHECK(item->Original.Size >= 0);
    QUOR_FUZZ_CHECK(item->ArchiveName() == item->Original.FileName + quor::kArchiveSuffix);
  }
  map.ClearAndFreeValues();
  return 0;
}
