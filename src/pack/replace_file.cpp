#include "pack/replace_file.h"

#include <optional>

#include "pack/output_files.h"
#include "shell/contained_tree.h"
#include "shell/file_stream.h"

namespace quor {

void ReplaceFile(const TContainedPath& temp, const TContainedPath& target, std::string_view bytes,
                 TDating dating) {
  try {
    TFileStream stream(temp, TFileMode::CreateExclusive);
    stream.Write(bytes.data(), bytes.size());
    stream.Flush();
  } catch (const TUnsafePathError&) {
    RefuseLinkOnTheWay(temp, true);
    throw;
  }
  try {
    if (dating == TDating::LaterSecond) {
      const std::optional<int64_t> old_second = FileModifiedSeconds(target);
      const std::optional<int64_t> new_second = FileModifiedSeconds(temp);
      if (old_second && (!new_second || *new_second <= *old_second) &&
          !SetFileModifiedSeconds(temp, *old_second + 1))
        ThrowFileFailure("Cannot date", temp);
    }
    MoveFileOrThrow(temp, target);
  } catch (...) {
    RemoveFile(temp);
    throw;
  }
}

}  // namespace quor
