#pragma once
// Replacing a file of the published folder so that readers (the web server) see the old
// file or the new one, whole, and never a file half-written.

#include <cstdint>
#include <functional>
#include <string_view>

#include "shell/contained_path.h"

namespace quor {

enum class TDating {
  Any,
  // At least one whole second after the file it replaces: updaters (and the caches on the
  // way) tell a new patch list or signature from the one they keep by its Last-Modified
  // date alone, which counts whole seconds, so a file rewritten within the second of the
  // last one would pass for it.
  LaterSecond,
};

// Writes `bytes` to `temp`, which must not exist (it is created exclusively), pushes them
// to the disk and renames `temp` over `target`; a file or link in the target's place is
// replaced itself, never written through. Throws std::runtime_error naming the file (a
// TUnsafePathError naming a link in the way) when a step fails; `target` is then as it
// was, and `temp` is gone unless it could not be made.
void ReplaceFile(const TContainedPath& temp, const TContainedPath& target, std::string_view bytes,
                 TDating dating = TDating::Any);
// The same, the new file dated `second` (since 1970, UTC) before it takes the target's
// place: a copy that must carry another file's date.
void ReplaceFileDated(const TContainedPath& temp, const TContainedPath& target,
                      std::string_view bytes, int64_t second);

}  // namespace quor
