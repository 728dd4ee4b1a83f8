#pragma once
// Replacing a file of the published folder so that readers (the web server) see the old
// file or the new one, whole, and never a file half-written.

#include <filesystem>
#include <string_view>

namespace quor {

enum class TDating {
  Any,
  // At least one whole second after the file it replaces: updaters (and the caches on the
  // way) tell a new patch list or signature from the one they keep by its Last-Modified
  // date alone, which counts whole seconds, so a file rewritten within the second of the
  // last one would pass for it.
  LaterSecond,
};

// Writes `bytes` to `temp` (made or emptied), pushes them to the disk and renames `temp`
// over `target`. Throws std::runtime_error or std::filesystem::filesystem_error naming
// the file when a step fails; `target` is then as it was.
void ReplaceFile(const std::filesystem::path& temp, const std::filesystem::path& target,
                 std::string_view bytes, TDating dating = TDating::Any);

}  // namespace quor
