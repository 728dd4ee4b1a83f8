#include <windows.h>

#include <limits>

#include "shell/disk_space.h"
#include "shell/wide_text_win.h"

namespace quor {

int64_t FreeDiskBytes(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(Utf8ToWide(folder).c_str(), &available, nullptr, nullptr)) return -1;
  constexpr auto kMost = static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max());
  return static_cast<int64_t>(available.QuadPart > kMost ? kMost : available.QuadPart);
}

}  // namespace quor
