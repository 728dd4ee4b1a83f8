#pragma once
// The client folder as the packer sees it: its regular files under the names the patch
// list gives them, and what it leaves out, with the reason.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// The packer's own entries at the top of a published folder; no client folder may take
// their place.
inline constexpr char kPatchListFileName[] = "patchlist.xml";
inline constexpr char kPatchListSignatureFileName[] = "patchlist.xml.sig";
inline constexpr char kPackWorkFolderName[] = ".quorpack";

struct TClientFile {
  std::string Name;  // relative, '\' between folders, UTF-8
  int64_t Size = 0;
  int64_t ModTime = 0;  // last-write time (FileTimeNanoseconds)
};

struct TPackSkipped {
  std::string Name;  // relative, '\' between folders, in PrintableName form
  std::string Reason;

  friend bool operator==(const TPackSkipped&, const TPackSkipped&) = default;
};

struct TClientTree {
  std::vector<TClientFile> Files;     // in patch-list order (PackNameLess)
  std::vector<TPackSkipped> Skipped;  // in the same order
};

// Walks `client_dir` recursively. Regular files, also those reached through a symbolic
// link, are listed; links to folders, special files and empty folders are skipped with a
// reason. Throws std::runtime_error when a folder cannot be listed, and, naming every
// offending file at once, when a name would be refused by the updater, is not valid
// UTF-8, holds a backslash, cannot be part of the updater's download address (a '#', a
// character without a code page 1251 form), or would share its place with another name
// on a case-insensitive system or in the published folder.
TClientTree ListClientTree(const std::string& client_dir);

// The patch list's order: folder by folder, each name compared with A-Z folded first and
// byte by byte after, so a folder's files stay together.
bool PackNameLess(std::string_view a, std::string_view b);

// `name` for a message: control characters and bytes that are not UTF-8 become \xNN.
std::string PrintableName(std::string_view name);

// A last-write time as one number: nanoseconds since 1970 (UTC), at the file system's
// resolution.
int64_t FileTimeNanoseconds(std::filesystem::file_time_type time);

}  // namespace quor
