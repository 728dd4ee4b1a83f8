#include "pack/pack_publish.h"

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "pack/output_files.h"
#include "pack/pack_tree.h"
#include "shell/contained_tree.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"

namespace quor {
namespace {

// A publication holds at most this many files (a patch list is bounded the same way).
constexpr size_t kMaxFiles = size_t{8} << 20;
constexpr size_t kMaxNamesInAFolder = size_t{1} << 22;
constexpr size_t kCopyPiece = size_t{1} << 20;

// When a file is put in place: the content a list may name, then the list, then the
// signature that vouches for the list.
int Turn(const std::string& name) {
  if (name == kPatchListSignatureFileName) return 2;
  if (name == kPatchListFileName || name == std::string(kPatchListFileName) + ".gz") return 1;
  return 0;
}

// Every file below `root` (relative names with '\'), the work folder left out. Folders
// that are links are never entered; a link in a file's place is not a file of the
// publication.
void ListFiles(const std::string& root, const std::string& relative, int depth,
               std::vector<std::string>& files) {
  if (depth > kMaxTreeDepth) throw std::runtime_error("Folders nested too deep below " + root);
  const TContainedPath folder{root, relative};
  std::vector<std::string> names;
  if (!ListFolder(folder, kMaxNamesInAFolder, names))
    throw std::runtime_error("Cannot list " + Shown(folder) + ": " + LastFileFailureText());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string inside = relative.empty() ? name : relative + "\\" + name;
    if (relative.empty() && name == kPackWorkFolderName) continue;
    const TContainedPath path{root, inside};
    if (IsLinkInTheLastPlace(path)) continue;
    if (DirectoryExists(path.Full())) {
      ListFiles(root, inside, depth + 1, files);
    } else if (GetFileSize64(path.Full()) >= 0) {
      if (files.size() >= kMaxFiles) throw std::runtime_error("Too many files below " + root);
      files.push_back(inside);
    }
  }
}

// The same size and last-write second: already copied.
bool AlreadyThere(const TContainedPath& source, const TContainedPath& target) {
  if (IsLinkInTheLastPlace(target)) return false;
  const int64_t size = GetFileSize64(target.Full());
  return size >= 0 && size == GetFileSize64(source.Full()) &&
         FileModifiedSeconds(target) == FileModifiedSeconds(source);
}

// Copies `source` to a fresh name beside `target`, on the disk and dated as the source
// before it takes the target's name.
int64_t CopyInPlace(const TContainedPath& source, const TContainedPath& target) {
  const std::optional<int64_t> dated = FileModifiedSeconds(source);
  if (!dated) throw std::runtime_error("Cannot read the date of " + Shown(source));
  const size_t slash = target.Relative.find_last_of("\\/");
  if (slash != std::string::npos)
    CreateFolderOrThrow(target.Sibling(target.Relative.substr(0, slash)));
  const TContainedPath fresh = FreshNameBeside(target);
  int64_t copied = 0;
  try {
    TFileStream in(source, TFileMode::ReadDenyWrite);
    TFileStream out(fresh, TFileMode::CreateExclusive);
    std::vector<uint8_t> piece(kCopyPiece);
    for (size_t got; (got = in.Read(piece.data(), piece.size())) > 0;) {
      out.Write(piece.data(), got);
      copied += static_cast<int64_t>(got);
    }
    out.Flush();
  } catch (...) {
    DeleteFileOrThrow(fresh);
    throw;
  }
  if (!SetFileModifiedSeconds(fresh, *dated)) {
    DeleteFileOrThrow(fresh);
    throw std::runtime_error("Cannot date " + Shown(fresh) + ": " + LastFileFailureText());
  }
  MoveFileOrThrow(fresh, target);
  return copied;
}

}  // namespace

TPublishResult PublishBuild(const TPublishOptions& options) {
  const std::string out_root = FolderRoot(options.OutDir);
  const std::string dest_root = FolderRoot(options.Dest);
  if (!DirectoryExists(options.OutDir))
    throw std::runtime_error("No publication in \"" + options.OutDir + "\"");
  if (GetFileSize64(out_root + kPatchListFileName) < 0)
    throw std::runtime_error("\"" + options.OutDir + "\" holds no " + kPatchListFileName +
                             ": build the publication first");
  std::vector<std::string> files;
  ListFiles(out_root, "", 0, files);
  std::stable_sort(files.begin(), files.end(),
                   [](const std::string& a, const std::string& b) { return Turn(a) < Turn(b); });

  TPublishResult result;
  if (!options.DryRun && !DirectoryExists(options.Dest)) CreateFolders(options.Dest);
  const bool dest_there = DirectoryExists(options.Dest);
  for (const std::string& name : files) {
    const TContainedPath source{out_root, name};
    const TContainedPath target{dest_root, name};
    if (dest_there) RefuseLinkOnTheWay(target);
    if (dest_there && AlreadyThere(source, target)) {
      result.Unchanged.push_back(name);
      continue;
    }
    result.CopiedBytes +=
        options.DryRun ? GetFileSize64(source.Full()) : CopyInPlace(source, target);
    result.Copied.push_back(name);
    if (options.OnStep && !options.DryRun) options.OnStep(name);
  }

  if (options.Delete && dest_there) {
    const std::set<std::string> published(files.begin(), files.end());
    std::vector<std::string> present;
    ListFiles(dest_root, "", 0, present);
    for (const std::string& name : present) {
      if (published.contains(name)) continue;
      result.Deleted.push_back(name);
      if (options.DryRun) continue;
      DeleteFileOrThrow({dest_root, name});
      if (options.OnStep) options.OnStep(name);
    }
  }
  return result;
}

}  // namespace quor
