/*
 * Resolves through realpath, which allocates the result when given no buffer, so the owner must
 * release it with free.
 */
#include <cstdlib>
#include <memory>

#include "shell/file_utils.h"
#include "shell/resolved_path.h"

namespace quor {

std::string ResolvedPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(NativePath(path).c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace quor
