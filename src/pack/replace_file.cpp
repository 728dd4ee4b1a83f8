/*
 * Writes the new bytes to a temporary file, closes it, adjusts its date if asked, and renames it
 * last, so the target is untouched until then.
 */
#include "pack/replace_file.h"

#include <chrono>

#include "shell/file_stream.h"
#include "shell/file_utils.h"

namespace quor {
namespace fs = std::filesystem;

void ReplaceFile(const fs::path& temp, const fs::path& target, std::string_view bytes,
                 TDating dating) {
  {
    TFileStream stream(FromFsPath(temp), TFileMode::CreateExclusive);
    stream.Write(bytes.data(), bytes.size());
    stream.Flush();
  }
  std::error_code missing;
  const fs::file_time_type old_time = fs::last_write_time(target, missing);
  if (dating == TDating::LaterSecond && !missing) {
    using std::chrono::file_clock;
    // An old file dated 10:00:05.9 counts as 10:00:05; a new one at 10:00:05.95 is moved to
    // 10:00:06.
    const auto old_second = std::chrono::floor<std::chrono::seconds>(file_clock::to_sys(old_time));
    if (std::chrono::floor<std::chrono::seconds>(file_clock::to_sys(fs::last_write_time(temp))) <=
        old_second)
      fs::last_write_time(temp, file_clock::from_sys(old_second + std::chrono::seconds(1)));
  }
  fs::rename(temp, target);
}

}  // namespace quor
