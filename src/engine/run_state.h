#pragma once
// What one update run keeps from its start to its end.

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/check_pipeline.h"
#include "engine/end_reason.h"
#include "engine/file_repair.h"
#include "engine/run_bytes.h"
#include "engine/transfer_totals.h"
#include "engine/update_plan.h"
#include "net/http_session.h"
#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "shell/date_time.h"
#include "shell/folder_handles.h"
#include "shell/stream.h"
#include "state/part_records.h"
#include "state/swap_journal.h"
#include "trust/file_signature.h"

namespace quor {

struct TUpdateRunState {
  // The folders of the installation the run has verified, held open while it lasts; the
  // first member, so the last to go.
  std::unique_ptr<TFolderHandles> Folders;
  // Receives the options documents, the new executable and the patch list.
  TMemoryStream Buffer;
  TPatchMap PatchMap;
  // The patch list's date: LastUpdate until a download gives the server's.
  TDateTime SinceDate = 0;
  bool FreshList = false;  // the map was read from a list downloaded in this run
  // With signed publications: the terms the map's list was accepted under. Every new
  // file must then have the list's strong hash.
  std::optional<TSignatureTerms> ListTerms;
  bool Changed = false;  // the map gained dates that must be saved
  // Files the list the installation had named and the new one does not, as the updater
  // recorded them: deleted once every listed file is in place, when they are still just
  // as the updater left them.
  std::vector<TFileItem> Dropped;
  // Files that could not be put in place (a link on the way, a refused rename, an
  // archive that does not give the listed file): the run cannot end as a success.
  std::vector<std::string> NotUpdated;
  // The first file whose archive did not unpack to the listed file.
  std::string BadArchive;
  std::string BadArchiveCause;  // why, when the disk was at fault rather than the archive
  TEndReason BadArchiveReason = TEndReason::BadArchive;
  // Repairs whose delta did not give their file behind the loop: they wait here to be
  // fetched again, as whole archives.
  std::deque<std::unique_ptr<TFileRepair>> FellBack;
  // The repairs the check found needed, in list order, before any starts; and the plan
  // they make.
  std::deque<std::unique_ptr<TFileRepair>> Planned;
  TUpdatePlan Plan;
  // The disk budget: how much the run may let the installation's drive grow at once
  // (INT64_MAX when the free space is not known), and what the files put in place have
  // added so far.
  int64_t DiskLimit = INT64_MAX;
  int64_t DiskGrown = 0;
  int64_t DiskUnit = 1;  // the drive's allocation unit
  // Transfer.Downloaded is taken from Bytes, which counts as the bytes arrive, when the
  // run ends.
  TTransferTotals Transfer;
  std::unique_ptr<TRunBytes> Bytes;
  int64_t Processed = 0;
  int64_t Total = 0;
  // Where archives are fetched from, in the order tried: the patch list's folder, then
  // the mirrors.
  std::vector<std::string> ArchiveBases;
  // Plain-http mirrors left out of an https publication without a key; each said once.
  std::set<std::string> RefusedMirrors;
  // The connections and speed limit every request of the run shares.
  std::unique_ptr<THttpSession> Session;
  std::string GamePath;       // HomeDir + RunProgram
  std::string ArchiveFolder;  // where archives are kept; ends with a separator
  // The same below the home folder: empty, or the cache's "$QUORUPDATER.CACHE\<uid>\".
  std::string ArchivePrefix;
  std::unordered_set<std::string> KnownFolders;
  // What runs ahead of the check loop and behind it; made when the loop starts.
  std::unique_ptr<TCheckPipeline> Pipeline;
  // What this updater left in partial archives, read when the run starts.
  std::unique_ptr<TPartRecords> PartRecords;
  // The swaps under way, so that a killed run's can be put right.
  std::unique_ptr<TSwapJournal> Journal;
  // How many listed files share each name without its extension (lower case), for the
  // journal's coming swaps; counted at the first swap.
  std::unordered_map<std::string, size_t> SwapStems;
  // New files put in place (replacing nothing) that were not flushed on their own.
  std::vector<const TFileItem*> Unflushed;
};

}  // namespace quor
