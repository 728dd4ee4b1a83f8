#include <sys/stat.h>

#include "pack/write_time.h"
#include "shell/file_utils.h"

namespace quor {

std::optional<int64_t> FileWriteNanoseconds(const std::string& path) {
  struct stat info {};
  // Paths may come with '\' between folders, as the packer names client files.
  if (stat(ToFsPath(path).c_str(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
         static_cast<int64_t>(info.st_mtim.tv_nsec);
}

bool SameWriteTime(int64_t recorded, int64_t now) {
  // Packers here always read the time to the nanosecond.
  return recorded == now;
}

}  // namespace quor
