/*
 * Splits paths at either kind of separator without touching the disk, so that a path can be walked
 * folder by folder.
 */
#include "shell/contained_path.h"

#include "shell/file_utils.h"

namespace quor {

TContainedPath TContainedPath::OfLeaf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  if (separator == std::string::npos) return {std::string(), path};
  return {path.substr(0, separator + 1), path.substr(separator + 1)};
}

// The views point into the caller's text, which must outlive them. Text made of separators alone
// gives an empty list.
std::vector<std::string_view> PathComponents(std::string_view relative) {
  std::vector<std::string_view> components;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = relative.size();
    if (end > start) components.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

}  // namespace quor
