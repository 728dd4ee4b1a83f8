/*
 * Asks the linked libraries themselves, so the answer does not come from the headers.
 */
#include "codec/codec_library_versions.h"

#include <lzma.h>
#include <zstd.h>

namespace quor {

std::string LzmaLibraryVersion() {
  return lzma_version_string();
}

std::string ZstdLibraryVersion() {
  return ZSTD_versionString();
}

}  // namespace quor
