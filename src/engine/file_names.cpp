/*
 * Shortens names for display by whole UTF-8 characters, and splits a URL after its last slash.
 */
#include "engine/file_names.h"

#include <vector>

#include "shell/codepage_1251.h"
#include "shell/text_utils.h"

namespace quor {

std::string DisplayName(std::string_view name) {
  std::vector<size_t> starts;  // byte offset of each character
  for (size_t pos = 0; pos < name.size();) {
    starts.push_back(pos);
    DecodeUtf8At(name, pos);
  }
  if (starts.size() <= 40) return std::string(name);
  // With 50 characters the cut is at starts[9]: the first nine go, and no multi-byte character is
  // split.
  return "..." + std::string(name.substr(starts[starts.size() - 41]));
}

std::string UrlBase(std::string_view url) {
  return std::string(url.substr(0, static_cast<size_t>(LastCharPos('/', url))));
}

std::string LastUrlSegment(std::string_view url) {
  return std::string(url.substr(static_cast<size_t>(LastCharPos('/', url))));
}

}  // namespace quor
