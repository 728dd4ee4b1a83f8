#pragma once
// Lists the entries of one folder, in the order the file system hands them out.

#include <cstdint>
#include <functional>
#include <string>

#include "shell/date_time.h"

namespace quor {

// Attribute bits of a folder entry, with the values Windows gives them.
inline constexpr uint32_t kFileAttrReadOnly = 0x01;
inline constexpr uint32_t kFileAttrHidden = 0x02;
inline constexpr uint32_t kFileAttrSystem = 0x04;
inline constexpr uint32_t kFileAttrDirectory = 0x10;
inline constexpr uint32_t kFileAttrArchive = 0x20;
inline constexpr uint32_t kFileAttrReparsePoint = 0x400;

struct TFolderEntry {
  std::string Name;   // without folder, UTF-8
  uint32_t Attr = 0;  // kFileAttr* bits (on Windows every bit the file system reports)
  int64_t Size = 0;   // bytes; 0 for folders
  // Local time; 0 when the file system gives no usable value.
  TDateTime CreationTime = 0;
  TDateTime LastAccessTime = 0;
  TDateTime LastWriteTime = 0;
  // A symbolic link or junction: a folder search reports it but must not walk through
  // it, since it may lead back to an ancestor.
  bool IsLink = false;
};

using TFolderEntryCallback = std::function<void(const TFolderEntry&)>;

// Calls `on_entry` for every entry of `folder` (UTF-8; a trailing separator is optional;
// on POSIX a backslash is a separator) except "." and "..". Hidden and system entries are
// included. False when the folder cannot be listed (missing, not a folder, no right to
// list it) or the listing broke off part way; entries already passed on stay passed on.
// What `on_entry` throws passes through.
//
// POSIX has no attribute bits, so they are derived: folder for directories, hidden for
// names that start with '.', read-only when the owner may not write, archive for regular
// files. A symbolic link is IsLink, carries kFileAttrReparsePoint as on Windows, and
// otherwise its target's facts (kind, size, times); a dangling one its own. POSIX keeps
// no creation time: the inode change time stands in for it.
bool ListFolder(const std::string& folder, const TFolderEntryCallback& on_entry);

}  // namespace quor
