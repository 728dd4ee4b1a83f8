#pragma once
// Serials of signed publications. Updaters refuse a patch list whose serial is lower than
// one they accepted, so every signature made for a published folder gets a serial above
// all those before it: the clock in seconds, unless a signature made earlier (in the same
// second, or by a clock that was ahead) already took that. The last serial given out is
// kept in the folder's work folder, in .quorpack/serial as decimal digits and a line break.

#include <cstdint>
#include <optional>

#include "shell/contained_path.h"

namespace quor {

// The largest serial a signature file can carry.
inline constexpr uint64_t kMaxPublicationSerial = 9'999'999'999'999'999'999u;

// max(now, last + 1); `now` is seconds since 1970. Throws std::runtime_error when the
// serials have run out.
uint64_t NextPublicationSerial(std::optional<uint64_t> last, int64_t now);

// Gives out the next serial of the published folder whose work folder is `work_folder`
// and records it there (written to `temp`, a name not taken yet, then renamed over the
// record) before returning it, so a serial is never given out twice. The caller holds the
// work folder's lock. Throws std::runtime_error naming the record when it cannot be read,
// is damaged (or a link) or cannot be written.
uint64_t TakePublicationSerial(const TContainedPath& work_folder, const TContainedPath& temp,
                               int64_t now);

// The serial TakePublicationSerial would give out now, recording nothing (a dry run).
// Throws as it does when the record cannot be read or is damaged.
uint64_t PeekPublicationSerial(const TContainedPath& work_folder, int64_t now);

}  // namespace quor
