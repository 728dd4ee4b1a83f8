/*
 * Answers both questions about a drive with one statvfs call each, a failed call giving -1 or
 * 4096.
 */
#include <sys/statvfs.h>

#include <limits>

#include "shell/disk_space.h"
#include "shell/file_utils.h"

namespace quor {

int64_t FreeDiskBytes(const std::string& folder) {
  struct statvfs info {};
  if (::statvfs(NativePath(folder).c_str(), &info) != 0) return -1;
  const auto blocks = static_cast<unsigned long long>(info.f_bavail);
  const auto block_size = static_cast<unsigned long long>(info.f_frsize);
  constexpr auto kMost = static_cast<unsigned long long>(std::numeric_limits<int64_t>::max());
  // Dividing first keeps the product from overflowing: a larger total is reported as the int64_t
  // maximum.
  if (block_size != 0 && blocks > kMost / block_size) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(blocks * block_size);
}

int64_t DiskAllocationUnit(const std::string& folder) {
  struct statvfs info {};
  // A unit of zero or above 16 MiB also counts as unknown.
  if (::statvfs(NativePath(folder).c_str(), &info) != 0 || info.f_frsize == 0 ||
      info.f_frsize > (1u << 24))
    return 4096;
  return static_cast<int64_t>(info.f_frsize);
}

}  // namespace quor
