#include "config/xml_library_version.h"

#include <pugixml.hpp>

namespace quor {

std::string PugixmlLibraryVersion() {
  // PUGIXML_VERSION is major * 1000 + minor * 10 (1.13: 1130), or major * 100 + minor
  // before 1.10.
  constexpr int kVersion = PUGIXML_VERSION;
  const int major = kVersion >= 1000 ? kVersion / 1000 : kVersion / 100;
  const int minor = kVersion >= 1000 ? kVersion % 1000 / 10 : kVersion % 100;
  return std::to_string(major) + "." + std::to_string(minor);
}

}  // namespace quor
