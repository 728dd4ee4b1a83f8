#include "startup/program_version.h"

#include "codec/codec_library_versions.h"
#include "config/xml_library_version.h"
#include "net/tls_library_version.h"
#include "trust/sodium_library_version.h"

namespace quor {

// The build passes both: the project's version and the date the build tree was
// configured (SOURCE_DATE_EPOCH's, when set, so that a rebuild of a release keeps it).
#ifndef QUOR_VERSION
#error "QUOR_VERSION must be defined by the build"
#endif
#ifndef QUOR_BUILD_DATE
#error "QUOR_BUILD_DATE must be defined by the build"
#endif

std::string VersionText(std::string_view program) {
  return std::string(program) + " " QUOR_VERSION " (built " QUOR_BUILD_DATE ")\n" + "liblzma " +
         LzmaLibraryVersion() + "\n" + "libzstd " + ZstdLibraryVersion() + "\n" + "libsodium " +
         SodiumLibraryVersion() + "\n" + "pugixml " + PugixmlLibraryVersion() + "\n" +
         "TLS: " + TlsLibraryVersion() + "\n";
}

}  // namespace quor
