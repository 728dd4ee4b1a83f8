#pragma once
// The files quorpack makes, replaces and deletes in the folders it writes to: the
// published folder (OUT_DIR) and, for `sign`, the folder of the signed file. Whoever may
// write there (a shared upload folder, say) may have planted links, so every change goes
// through the link-safe layer (shell/contained_path.h, shell/contained_tree.h) relative to
// that folder: files are created exclusively, nothing is followed, no folder is made
// through a link, and a link in the way stops the work with an error that names it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/contained_path.h"
#include "shell/file_error.h"

namespace quor {

// `folder` as the Root of contained paths: with a separator at its end.
std::string FolderRoot(const std::string& folder);

// The path, quoted, for a message.
std::string Shown(const TContainedPath& path);

// Throws TUnsafePathError naming the first folder on the way to the path's last component
// (and with `last_too` that component itself) that is a link, when there is one.
void RefuseLinkOnTheWay(const TContainedPath& path, bool last_too = false);

// Throws for a failed operation `what` ("Cannot delete") on `path`: the TUnsafePathError
// of RefuseLinkOnTheWay when a link stands in the way, else a std::runtime_error with the
// system's reason.
[[noreturn]] void ThrowFileFailure(std::string_view what, const TContainedPath& path,
                                   bool last_too = false);

// Creates the folder and the missing ones on the way. Throws naming a link in the way
// (also in the folder's own place) or the folder.
void CreateFolderOrThrow(const TContainedPath& folder);

// Deletes the file or link at the path. False when there was none; throws naming a link
// on the way, or the file when it cannot be deleted.
bool DeleteFileOrThrow(const TContainedPath& path);

// Moves the plain file `from` over `to` (a file or a link there is replaced itself).
// Throws naming a link in the way or the file.
void MoveFileOrThrow(const TContainedPath& from, const TContainedPath& to);

// The whole plain file at the path; nullopt when there is none. Throws TUnsafePathError
// naming a link on the way or in its place (or a file that is not plain), and
// std::runtime_error naming the file when it holds more than `max_bytes` or cannot be read.
std::optional<std::string> ReadFileIfAny(const TContainedPath& path, int64_t max_bytes);

// Whether anything, a link too, has the path's last place (the folders on the way are
// followed: look at those first).
bool NameTaken(const TContainedPath& path);

// A name beside `path` that nothing has yet: path + ".new-" + random hex digits.
TContainedPath FreshNameBeside(const TContainedPath& path);

}  // namespace quor
