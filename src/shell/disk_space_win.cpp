/*
 * Asks Windows for the room the current user has left and for the cluster size of the folder's
 * volume, with -1 and 4096 as the answers when a call fails.
 */
#include <windows.h>

#include <limits>
#include <string>

#include "shell/disk_space.h"
#include "shell/wide_text_win.h"

namespace quor {

int64_t FreeDiskBytes(const std::string& folder) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(Utf8ToWide(folder).c_str(), &available, nullptr, nullptr)) return -1;
  constexpr auto kMost = static_cast<ULONGLONG>(std::numeric_limits<int64_t>::max());
  // Capped before the cast, so a huge value cannot turn negative and look like a failure.
  return static_cast<int64_t>(available.QuadPart > kMost ? kMost : available.QuadPart);
}

int64_t DiskAllocationUnit(const std::string& folder) {
  // The volume of the folder: "C:\" from "C:\games\velmora\".
  std::wstring root(MAX_PATH + 1, L'\0');
  if (!GetVolumePathNameW(Utf8ToWide(folder).c_str(), root.data(), MAX_PATH + 1)) return 4096;
  DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                         &clusters))
    return 4096;
  // Widened before multiplying: 8 sectors of 512 bytes give 4096.
  const int64_t unit = int64_t{sectors_per_cluster} * bytes_per_sector;
  return unit > 0 && unit <= (int64_t{1} << 24) ? unit : 4096;
}

}  // namespace quor
