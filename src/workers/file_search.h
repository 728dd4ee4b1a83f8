#pragma once
// TFileSearch: walks a folder tree breadth first and reports the entries that pass its
// filters. Each folder is listed once, in the file system's own order (never sorted),
// without recursion: a FIFO queue holds the folders still to list.
//
// Accept rule for one entry, tested in this order and stopping at the first "no":
//  1. attributes: each of read-only, hidden, system, folder and archive that the entry has
//     must be allowed; with FilterDirsOnly, entries that are not folders skip this test;
//  2. the date test (DateFilter) and the size test (SizeFilter);
//  3. its name matches none of ExcludeMasks;
//  4. a file: its name matches one of Masks, tried in order; a folder: its name matches
//     one of Masks, or Masks holds the text "*.*" itself. (Under the mask rules "*.*"
//     wants a dot in the name, so the default accepts "a.txt" but not "README"; the
//     literal "*.*" lets the default report every folder, dotted or not);
//  5. OnAccept, when set.
// Masks follow TFileMask. Each mask is compiled the first time the search needs it and
// then reused for the rest of that search; an invalid one throws std::runtime_error at that
// moment, so the entries reported before it stay reported.
//
// Which folders are listed does not depend on the filters: with Recursive, every subfolder
// found is queued, except links (symbolic links, junctions), which could lead back up.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/date_time.h"
#include "shell/file_utils.h"
#include "workers/folder_listing.h"

namespace quor {

// One entry found.
struct TFileInformations {
  std::string Name;   // without folder
  std::string Path;   // the folder it was found in, ending with a separator
  uint32_t Attr = 0;  // kFileAttr* bits
  // 64 bits wide: a 32-bit size would be wrong (even negative) for files of 2 GiB and more.
  int64_t Size = 0;
  // Local time, as TDateTime; 0 when not known.
  TDateTime CreationTime = 0;
  TDateTime LastAccessTime = 0;
  TDateTime LastWriteTime = 0;
};

struct TFileSearchCounts {
  int64_t Files = 0;        // accepted files
  int64_t FileFolders = 0;  // folders in which at least one file was accepted
  int64_t Folders = 0;      // accepted folders
  int64_t ElapsedMs = 0;
};

// Which of an entry's times the date filter looks at.
enum class TSearchDate : uint8_t { Creation = 0, LastWrite = 1, LastAccess = 2, Any = 3 };
// How the chosen time is compared with FirstDate (and SecondDate), by calendar day.
// Any other value fails every entry.
enum class TSearchDateMode : uint8_t { Between = 0, Before = 1, After = 2, On = 3 };
// Size at most / at least SizeLimit. Any other value fails every entry.
enum class TSearchSizeMode : uint8_t { AtMost = 0, AtLeast = 1 };

class TFileSearch {
 public:
  TFileSearch();

  bool Recursive = false;
  bool AllowReadOnly = true;
  bool AllowHidden = true;
  bool AllowSystem = true;
  bool AllowDirectory = true;
  bool AllowArchive = true;
  bool FilterDirsOnly = true;

  bool DateFilter = false;
  TSearchDate WhichDate = TSearchDate::Any;
  TSearchDateMode DateMode = TSearchDateMode::Before;
  // Only the calendar day counts; both start as the current local time.
  TDateTime FirstDate;
  TDateTime SecondDate;  // the end of the Between range, included

  bool SizeFilter = false;
  TSearchSizeMode SizeMode = TSearchSizeMode::AtMost;
  int64_t SizeLimit = 0;

  std::vector<std::string> Masks{"*.*"};
  // UTF-8. A trailing '\' or '/' counts as its separator on every platform; without
  // one, kPathDelim is added. Subfolders are joined with kPathDelim.
  std::string RootDir{'.', kPathDelim};
  std::vector<std::string> ExcludeMasks;

  // Every accepted entry.
  std::function<void(const TFileInformations&)> OnFound;
  // Each folder just before it is listed: RootDir as set, then Path + name of each
  // subfolder (without a trailing separator).
  std::function<void(const std::string& folder)> OnFolder;
  // Once, at the end of a search that did not throw, a failed listing included.
  std::function<void(const TFileSearchCounts&)> OnFinish;
  // The last test of an entry that passed all others; false rejects it.
  std::function<bool(const TFileInformations&)> OnAccept;

  // Walks the tree from RootDir. True when every folder could be listed; the first folder
  // that cannot be listed ends the search with false (queued folders are not visited).
  // Throws for an invalid mask; what a callback throws passes through.
  bool Search();
};

}  // namespace quor
