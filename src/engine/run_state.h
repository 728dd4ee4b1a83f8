#pragma once
// What one update run keeps from its start to FinishRun.

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/checksum_read_ahead.h"
#include "engine/part_records.h"
#include "engine/progress_gate.h"
#include "engine/size_date_ahead.h"
#include "engine/swap_journal.h"
#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "shell/date_time.h"
#include "shell/stream.h"
#include "workers/decompress_thread.h"

namespace quor {

// A file whose archive is being unpacked behind the update loop while the loop goes on
// with the next files; it is put in place once the unpacking is done.
struct TPendingSwap {
  TPatchItem* Item = nullptr;
  // All below the home folder.
  TContainedPath Target;  // the installed file
  TContainedPath Backup;  // where the old file waits until the new one is in place
  TContainedPath Fresh;   // the unpacked file
  TContainedPath Archive;
  std::string Display;                  // the file's name as the status line shows it
  std::unique_ptr<TProgressGate> Gate;  // outlives the worker that reports to it
  std::unique_ptr<TDecompressThread> Unpack;
};

struct TUpdateRunState {
  bool StartedByTimer = false;
  // Receives the options documents, the new executable and the patch list.
  TMemoryStream Buffer;
  TPatchMap PatchMap;
  // The patch list's date: LastUpdate until a download gives the server's.
  TDateTime SinceDate = 0;
  bool FreshList = false;   // the map was read from a list downloaded in this run
  bool Changed = false;     // the map gained dates that must be saved
  // Files that could not be put in place (a link on the way, a refused rename, an
  // archive that does not give the listed file): the run cannot end as a success.
  std::vector<std::string> NotUpdated;
  // The first file whose archive did not unpack to the listed file.
  std::string BadArchive;
  int64_t Processed = 0;
  int64_t Total = 0;
  std::string BaseUrl;        // the patch list's address up to its last '/'
  std::string GamePath;       // HomeDir + RunProgram
  std::string ArchiveFolder;  // where archives are kept; ends with a separator
  // The same below the home folder: empty, or the cache's "$QUORUPDATER.CACHE\<uid>\".
  std::string ArchivePrefix;
  // Oldest first; at most TUpdateEngine::CoresToUse() at a time.
  std::deque<std::unique_ptr<TPendingSwap>> PendingSwaps;
  std::unordered_set<std::string> KnownFolders;
  // In a full check, the files' checksums read ahead of the loop; otherwise, on a large
  // installation, their sizes and dates.
  std::unique_ptr<TChecksumReadAhead> ReadAhead;
  std::unique_ptr<TSizeDateAhead> SizeDateAhead;
  // What this updater left in partial archives, read when the run starts.
  std::unique_ptr<TPartRecords> PartRecords;
  // The swaps under way, so that a killed run's can be put right.
  std::unique_ptr<TSwapJournal> Journal;
};

}  // namespace quor
