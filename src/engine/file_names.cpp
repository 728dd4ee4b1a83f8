/*
 * Cuts file names and URLs at byte positions, working on the text alone; both extension functions
 * share one dot search, whose npos makes substr keep the whole name.
 */
#include "engine/file_names.h"

#include <vector>

#include "shell/codepage_1251.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

// Position of the dot that starts the last extension, or npos.
size_t ExtensionDot(std::string_view name) {
  const size_t dot = name.rfind('.');
  const size_t separator = name.find_last_of("\\/");
  if (dot == std::string_view::npos) return dot;
  // A dot before the last separator belongs to a folder: in "v1.2\readme" the dot is at 2 and the
  // separator at 4, so no extension is found.
  if (separator != std::string_view::npos && dot < separator) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string DisplayName(std::string_view name) {
  std::vector<size_t> starts;  // byte offset of each character
  for (size_t pos = 0; pos < name.size();) {
    starts.push_back(pos);
    DecodeUtf8At(name, pos);
  }
  if (starts.size() <= 40) return std::string(name);
  // At least 41 starts exist here, so the index cannot underflow; with 50 characters the cut is at
  // starts[9], never inside a UTF-8 sequence.
  return "..." + std::string(name.substr(starts[starts.size() - 41]));
}

std::string ReplaceExtension(std::string_view name, std::string_view extension) {
  const size_t dot = ExtensionDot(name);
  return std::string(name.substr(0, dot)) + std::string(extension);
}

std::string StripExtension(std::string_view name) {
  return std::string(name.substr(0, ExtensionDot(name)));
}

std::string UrlBase(std::string_view url) {
  // The position counts from one: "a/b" gives 2, hence "a/" here and "b" in LastUrlSegment.
  return std::string(url.substr(0, static_cast<size_t>(LastCharPos('/', url))));
}

std::string LastUrlSegment(std::string_view url) {
  return std::string(url.substr(static_cast<size_t>(LastCharPos('/', url))));
}

}  // namespace quor
