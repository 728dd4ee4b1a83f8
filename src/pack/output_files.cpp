/*
 * Does file operations on contained paths and turns their failures into errors that name the path.
 * On failure the functions keep the system's reason, then look for a link on the way, since a link
 * explains the failure better than the reason does, and only then report the reason itself.
 */
#include "pack/output_files.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

#include "shell/contained_tree.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"

namespace quor {
namespace fs = std::filesystem;

// Looks at the name itself without following a link, so a link to nothing still counts as taken. A
// lookup that fails counts as not taken.
bool NameTaken(const TContainedPath& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(ToFsPath(path.Full()), error));
}

std::string FolderRoot(const std::string& folder) {
  // An empty folder stays empty: a delimiter alone would name the root instead.
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder;
  return folder + kPathDelim;
}

std::string Shown(const TContainedPath& path) {
  return "\"" + NativePath(path.Full()) + "\"";
}

void RefuseLinkOnTheWay(const TContainedPath& path, bool last_too) {
  const std::vector<std::string_view> components = PathComponents(path.Relative);
  // For a\b\c this looks at a and a\b, and at a\b\c too when last_too is set. With no components
  // the subtraction wraps to a huge number, and the loop's first condition ends it at once.
  const size_t looked_at = last_too ? components.size() : components.size() - 1;
  std::string prefix;
  for (size_t i = 0; i < components.size() && i < looked_at; ++i) {
    prefix += components[i];
    const TContainedPath here = path.Sibling(prefix);
    if (IsLinkInTheLastPlace(here)) {
      throw TUnsafePathError(Shown(here) +
                                 " is a link (a symbolic link or junction): quorpack follows no "
                                 "link in the folders it writes to; remove it and try again",
                             0);
    }
    prefix += '\\';
  }
}

void ThrowFileFailure(std::string_view what, const TContainedPath& path, bool last_too) {
  // Taken first, because the link check makes file calls of its own that could replace the last
  // error.
  const std::string reason = LastFileFailureText();
  RefuseLinkOnTheWay(path, last_too);
  throw std::runtime_error(std::string(what) + " " + Shown(path) + ": " + reason);
}

void CreateFolderOrThrow(const TContainedPath& folder) {
  if (!CreateFolders(folder)) ThrowFileFailure("Cannot create folder", folder, true);
}

bool DeleteFileOrThrow(const TContainedPath& path) {
  if (RemoveFile(path)) return true;
  const std::string reason = LastFileFailureText();
  RefuseLinkOnTheWay(path);
  // Nothing under that name means there was nothing to delete: false, not an error.
  if (!NameTaken(path)) return false;
  throw std::runtime_error("Cannot delete " + Shown(path) + ": " + reason);
}

void MoveFileOrThrow(const TContainedPath& from, const TContainedPath& to) {
  if (RenameFileReplacing(from, to)) return;
  const std::string reason = LastFileFailureText();
  RefuseLinkOnTheWay(from);
  RefuseLinkOnTheWay(to);
  throw std::runtime_error("Cannot move " + Shown(from) + " to " + Shown(to) + ": " + reason);
}

std::optional<std::string> ReadFileIfAny(const TContainedPath& path, int64_t max_bytes) {
  try {
    TFileStream stream(path, TFileMode::ReadDenyWrite);
    if (stream.Size() > max_bytes) {
      throw std::runtime_error(Shown(path) + " is larger than " + std::to_string(max_bytes) +
                               " bytes, too large to be quorpack's");
    }
    return stream.ReadAll();
  } catch (const TUnsafePathError&) {
    // Names the link if one is found, the last place included; otherwise the first error goes on.
    RefuseLinkOnTheWay(path, true);
    throw;
  } catch (const TFileError&) {
    RefuseLinkOnTheWay(path);
    // Only a missing file gives nullopt; one that is there but cannot be opened or read still
    // throws.
    if (!NameTaken(path)) return std::nullopt;
    throw;
  }
}

TContainedPath FreshNameBeside(const TContainedPath& path) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    // A random 42 gives ".new-0000002a". The name is only found free, not created, so it is not
    // reserved for the caller.
    std::snprintf(suffix, sizeof suffix, ".new-%08x", static_cast<unsigned>(random()));
    const TContainedPath fresh = path.WithSuffix(suffix);
    if (!NameTaken(fresh)) return fresh;
  }
  throw std::runtime_error("Cannot find a free name beside " + Shown(path));
}

}  // namespace quor
