#include "shell/name_extension.h"

namespace quor {
namespace {

// Position of the dot that starts the last extension, or npos.
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t separator = name.find_last_of("\\/");
  if (dot == std::string_view::npos) return dot;
  if (separator != std::string_view::npos && dot < separator) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string ReplaceExtension(std::string_view name, std::string_view extension) {
  const size_t dot = ExtensionDot(name);
  return std::string(name.substr(0, dot)) + std::string(extension);
}

std::string StripExtension(std::string_view name) {
  return std::string(name.substr(0, ExtensionDot(name)));
}

}  // namespace quor
