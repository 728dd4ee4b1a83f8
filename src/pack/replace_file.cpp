/*
 * Both replacements share one path: write and flush the temporary file, date it through a
 * callback, then move it over the target. They differ only in the callback, which either compares
 * the two files' dates or sets a given one.
 */
#include "pack/replace_file.h"

#include <optional>

#include "pack/output_files.h"
#include "shell/contained_tree.h"
#include "shell/file_stream.h"

namespace quor {

namespace {

// Writes `temp`, has `date` date it, and moves it over `target`.
void WriteDatedAndMove(const TContainedPath& temp, const TContainedPath& target,
                       std::string_view bytes, const std::function<void()>& date) {
  try {
    TFileStream stream(temp, TFileMode::CreateExclusive);
    stream.Write(bytes.data(), bytes.size());
    stream.Flush();
  } catch (const TUnsafePathError&) {
    RefuseLinkOnTheWay(temp, true);
    throw;
  }
  try {
    // Dating comes before the move, so the target's name never shows the new content under an
    // unadjusted date.
    date();
    MoveFileOrThrow(temp, target);
  } catch (...) {
    RemoveFile(temp);
    throw;
  }
}

}  // namespace

void ReplaceFile(const TContainedPath& temp, const TContainedPath& target, std::string_view bytes,
                 TDating dating) {
  WriteDatedAndMove(temp, target, bytes, [&] {
    if (dating != TDating::LaterSecond) return;
    const std::optional<int64_t> old_second = FileModifiedSeconds(target);
    const std::optional<int64_t> new_second = FileModifiedSeconds(temp);
    // If the old file is at second 100, a new one at 100 or with an unreadable date becomes 101,
    // while one at 105 keeps its date.
    if (old_second && (!new_second || *new_second <= *old_second) &&
        !SetFileModifiedSeconds(temp, *old_second + 1))
      ThrowFileFailure("Cannot date", temp);
  });
}

void ReplaceFileDated(const TContainedPath& temp, const TContainedPath& target,
                      std::string_view bytes, int64_t second) {
  WriteDatedAndMove(temp, target, bytes, [&] {
    if (!SetFileModifiedSeconds(temp, second)) ThrowFileFailure("Cannot date", temp);
  });
}

}  // namespace quor
