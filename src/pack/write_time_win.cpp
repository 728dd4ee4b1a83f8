/*
 * Reads a file's last-write time through a Windows handle, turns its ticks into Unix nanoseconds,
 * and compares such times with recorded ones, allowing for whole-second records.
 */
#include <windows.h>

#include "pack/write_time.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

// FILETIME counts 100-nanosecond ticks since 1601.
constexpr int64_t kUnixEpochTicks = 116444736000000000;
constexpr int64_t kSecond = 1'000'000'000;

}  // namespace

std::optional<int64_t> FileWriteNanoseconds(const std::string& path) {
  // Sharing reads, writes and deletes lets the open succeed beside other programs' handles that
  // use the file.
  const TScopedKernelHandle file(CreateFileW(Utf8ToWide(path).c_str(), FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                             nullptr));
  FILETIME written{};
  if (!file || !GetFileTime(file.Get(), nullptr, nullptr, &written)) return std::nullopt;
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(written.dwHighDateTime) << 32) |
                                             written.dwLowDateTime);
  return (ticks - kUnixEpochTicks) * 100;
}

bool SameWriteTime(int64_t recorded, int64_t now) {
  if (recorded == now) return true;
  // Earlier packers here read whole seconds (rounded down).
  const int64_t second =
      now >= 0 ? now / kSecond * kSecond : (now - kSecond + 1) / kSecond * kSecond;
  // A recorded 5000000000 matches now = 5300000000, but 5100000000 does not. Negative times round
  // down too: now = -1 gives second = -1000000000.
  return recorded % kSecond == 0 && recorded == second;
}

}  // namespace quor
