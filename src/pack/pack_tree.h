#pragma once
// The client folder as the packer sees it: its regular files under the names the patch
// list gives them, and what it leaves out, with the reason.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/contained_path.h"
#include "shell/file_stream.h"

namespace quor {

// The packer's own entries at the top of a published folder; no client folder may take
// their place.
inline constexpr char kPatchListFileName[] = "patchlist.xml";
inline constexpr char kPatchListSignatureFileName[] = "patchlist.xml.sig";
// The list compressed, for servers that send a precompressed file to whoever asks for gzip.
inline constexpr char kPatchListGzipFileName[] = "patchlist.xml.gz";
inline constexpr char kPackWorkFolderName[] = ".quorpack";

struct TClientFile {
  std::string Name;  // relative, '\' between folders, UTF-8
  int64_t Size = 0;
  int64_t ModTime = 0;  // last-write time (FileWriteNanoseconds)
  // Where the content is read: below the client folder the file itself, or for a link the
  // file it leads to, read without following any link.
  TContainedPath Source;
  // For a link followed out of the client folder instead: the full path it leads to.
  std::string OutsideSource;
};

// A symbolic link (or junction) of the client folder published as its target's content.
struct TPackLink {
  std::string Name;    // relative, '\' between folders, in PrintableName form
  std::string Target;  // below the client folder: relative like Name; outside it: full path

  friend bool operator==(const TPackLink&, const TPackLink&) = default;
};

struct TPackSkipped {
  std::string Name;  // relative, '\' between folders, in PrintableName form
  std::string Reason;

  friend bool operator==(const TPackSkipped&, const TPackSkipped&) = default;
};

struct TClientTree {
  std::vector<TClientFile> Files;     // in patch-list order (PackNameLess)
  std::vector<TPackSkipped> Skipped;  // in the same order
  std::vector<TPackLink> Followed;    // the links among Files, in the same order
};

// Walks `client_dir` recursively. Regular files are listed. A symbolic link (on Windows
// any reparse point) to a file is listed as that file when, all links on its way
// followed, the file lies inside the client folder, or with `follow_outside_links`
// wherever it lies; otherwise it is skipped with a reason that names where it leads.
// Links to folders (never followed: they may lead back up the tree), dangling links,
// special files and empty folders are skipped with a reason. Throws std::runtime_error
// when a folder cannot be listed, and, naming every offending file at once, when a name
// would be refused by the updater, is not valid UTF-8, holds a backslash, cannot be part
// of the updater's download address (a '#', a character without a code page 1251 form),
// or would share its place with another name on a case-insensitive system or in the
// published folder.
TClientTree ListClientTree(const std::string& client_dir, bool follow_outside_links = false);

// Opens the content of the listed file for reading: the file below the client folder
// without following a link (a link swapped in since the listing is refused), or the file
// a link followed out of it leads to. Throws std::runtime_error naming the file.
TFileStream OpenClientFile(const TClientFile& file);
// The same into `stream`, for a stream held past the call (it cannot move).
void OpenClientFile(const TClientFile& file, std::optional<TFileStream>& stream);
// The full path of the file that gives its content, to look at its size and date.
std::string ClientFileLocation(const TClientFile& file);

// The patch list's order: folder by folder, each name compared with A-Z folded first and
// byte by byte after, so a folder's files stay together.
bool PackNameLess(std::string_view a, std::string_view b);

// `name` for a message: control characters and bytes that are not UTF-8 become \xNN.
std::string PrintableName(std::string_view name);

}  // namespace quor
