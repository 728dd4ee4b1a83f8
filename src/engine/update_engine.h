#pragma once
// One update run: refresh the options, replace the updater when a newer one is published,
// obtain the patch list (or its cached copy), and bring every listed file in line with
// it. It runs on the main thread; slow steps run in workers while the main thread waits
// and keeps the host responsive. Every run ends in EndRun, whichever way it ends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/updater_options.h"
#include "engine/end_reason.h"
#include "engine/messages.h"
#include "engine/publication_trust.h"
#include "engine/transfer_totals.h"
#include "engine/update_host.h"
#include "engine/update_plan.h"
#include "net/speed_floor.h"
#include "patch/patch_item.h"
#include "shell/contained_path.h"
#include "shell/disk_space.h"
#include "shell/file_utils.h"
#include "shell/run_lock.h"
#include "shell/stream.h"
#include "state/installation_state.h"
#include "state/own_names.h"
#include "tasks/dispatcher.h"
#include "tasks/event.h"
#include "tasks/progress_reporter.h"
#include "workers/download_thread.h"

namespace quor {

struct TUpdateRunState;

struct TFileRepair;
struct TUnpackHeadStart;

class TUpdateEngine {
 public:
  static constexpr int kDownloadRetryTimeoutMs = 30000;
  static constexpr const char* kCacheFolderName = ::quor::kCacheFolderName;
  // Remote options: at most this many documents in a chain (each at most
  // TOptions::kMaxDocumentBytes).
  static constexpr size_t kMaxOptionsDocuments = 16;
  // The longest a document in memory may take to arrive, whatever the server's pace
  // (besides the time-out of each wait): an options document, and the patch list or the
  // new updater, which can be large.
  static constexpr int kOptionsDeadlineMs = 2 * 60 * 1000;
  static constexpr int kLargeDocumentDeadlineMs = 30 * 60 * 1000;

  TUpdateEngine(TUpdaterOptions& options, TUpdateHost& host, TMainThreadDispatcher& dispatcher,
                std::string executable_path, TDateTime executable_date);
  ~TUpdateEngine();
  TUpdateEngine(const TUpdateEngine&) = delete;
  TUpdateEngine& operator=(const TUpdateEngine&) = delete;

  // The run. `started_by_timer` is true only for the first, automatic run: only that one
  // looks for a newer updater.
  void RunUpdate(bool started_by_timer);

  // Flags of the window that steer a run.
  bool ForceFullCheck = false;
  // Archives downloading at once; 0: as the options say.
  int32_t Connections = 0;
  // The speed limit in KiB/s over every download; none: as the options say (0: no limit).
  std::optional<int32_t> MaxSpeedKiB;
  // Off: changed files come as whole archives, whatever the options say.
  bool DeltasAllowed = true;
  // The slowest pace a source of an archive or delta may keep (under 1 KiB/s over 30 s by
  // default) before it counts as failed for that file and the next source is tried.
  TSpeedFloor ArchiveSpeedFloor;
  // Off: a large archive is unpacked only once it has arrived whole, not while it
  // downloads (for measurements).
  bool UnpackWhileDownloading = true;
  // The room left on the drive of a folder (-1: not known): the system's, unless a test
  // gives its own.
  std::function<int64_t(const std::string& folder)> FreeSpace = FreeDiskBytes;
  // A dry run: the options are fetched, the list obtained and every file decided, the plan
  // shown, and the run ends (Previewed) having written, renamed and deleted nothing, stored
  // nothing and fetched no archive.
  bool DryRun = false;
  // Off in a program that a hand-over to a newer updater has just started: it must not
  // hand over again in the same start.
  bool SelfUpdateAllowed = true;
  bool Busy() const { return busy_; }
  bool Updated() const { return updated_; }
  bool Cancelled() const { return cancelled_; }
  // Also sets or resets CancelEvent, which is set exactly while Cancelled is true.
  void SetCancelled(bool value);
  const TEvent& CancelEvent() const { return cancel_event_; }

  // The workers' progress callback for the current file's progress.
  TProgressReporter& Reporter() { return reporter_; }

  // The updater's own modification date; replaced by the server's date after a self-update
  // download.
  TDateTime ExeDate;
  const std::string ExecutablePath;

  // Items of the patch list dealt with so far in the current run, and their number.
  int64_t ItemsDone() const;
  int64_t ItemsTotal() const;

  TRunEnd LastEnd() const { return last_end_; }
  // Why the last run failed; None when it did not.
  TEndReason LastEndReason() const { return last_reason_; }
  // The items of the patch list the last run dealt with, of the items in its list.
  const TProgressCount& CheckedItems() const { return checked_; }
  // The listed files the last run left as they were because they could not be put in
  // place safely (a link on the way, a refused rename).
  const std::vector<std::string>& NotUpdatedFiles() const { return not_updated_; }
  // What the last run fetched against what whole archives would have weighed.
  const TTransferTotals& TransferTotals() const { return transfer_; }
  // The most memory the deltas the last run applied at once held together.
  int64_t PeakDeltaMemory() const { return peak_delta_memory_; }
  // The path of the self-update file started at the last hand-over.
  const std::string& HandedOverTo() const { return handed_over_to_; }

 private:
  // The stages of a run, in order. Each returns false when it has ended the run (through
  // EndRun), true when the run goes on.
  bool RunStages(bool started_by_timer);
  bool TakeRunLocks();
  bool LoadRemoteOptions();
  // False when the run was handed over to a newer updater.
  bool CheckSelfUpdate();
  // The patch list into the run's map (from the server, or its stored copy); `list_url`
  // says where it came from. False when the run was ended.
  bool ObtainPatchList(std::string& list_url);
  bool TakeDownloadedList(const std::string& list_url, const TPublicationTrust& trust,
                          const TInstallationState& state, bool records_ours);
  bool TakeStoredList(const TPublicationTrust& trust, const TInstallationState& state);
  void PrepareRun(const std::string& list_url);
  // The files of the installation's last list that the new one drops (removal_stage.cpp).
  void NoteDroppedFiles(const TPatchMap& recorded, const TPublicationTrust& trust);
  void RemoveDroppedFiles();
  std::vector<std::string> PublicationBases();
  void PruneArchiveCache();
  bool CheckFiles();
  // The last stage: saves what the run learnt and ends it, as a success or not.
  bool FinishSuccessfulRun();
  // Ends the run: the status line says `status`, files still unpacking are put in place,
  // the run's state and locks go. Returns false, for the stages to return. A failure ends
  // through EndFailed, which says why.
  bool EndRun(TRunEnd end, const std::string& status);
  bool EndFailed(TEndReason reason, const std::string& status);
  bool EndRunAs(TRunEnd end, TEndReason reason, const std::string& status);
  // Ends the run after the player answered Cancel to a question: a failure for `reason`
  // that says `status`, unless the run was cancelled while the question was open (a
  // console's Ctrl+C or its stop signal at the question), which ends it as cancelled.
  bool EndOnCancelAnswer(TEndReason reason, const std::string& status);

  // A document (options, the new updater, the patch list) into the run's buffer, which is
  // emptied first; `since_date` as the download's; `accept_gzip`: the server may send it
  // compressed (the buffer holds it inflated).
  struct TDocument {
    TDownloadResult Result = TDownloadResult::Failed;
    TDateTime LastModified = 0;  // the server's date, 0 when it sent none
    TDownloadFailure Failure;
  };
  TDocument DownloadDocument(const std::string& url, TDateTime since_date, int deadline_ms,
                             int64_t max_size = TDownloadThread::kMaxMemoryBody,
                             bool accept_gzip = false);
  // The signature published beside `url` (its address with ".sig" added to the path);
  // nullopt when there is none to be had.
  std::optional<std::string> DownloadSignature(const std::string& url);
  // The text `id` in the options' language.
  const char* Text(TText id) const { return EngineText(id, options_.Language); }
  // The speed limit in bytes per second, 0 for none.
  int64_t SpeedLimitBytes() const;
  // The stored state of the installation the options name now.
  TInstallationState StoredState() const;
  // Puts right the swaps a killed run left: those of files the stored list gives (when
  // the run starts), then, `with_run_list`, those the run's own list gives; the rest of
  // the journal is dropped then.
  void RecoverSwaps(bool with_run_list);
  // What this run trusts: the program's own keys, the installation's accepted serials.
  TPublicationTrust Trust() const;
  // The patch list in the buffer, checked against its signature and read; false when the
  // run was ended.
  bool AcceptSignedList(const std::string& url);

  // One file of the check loop, in its phases; each phase gives a step when it decides
  // the file's outcome, none when the file goes on to the next phase.
  enum class TItemStep { Next, Repeat, LeaveLoop, EndRun };
  using TPhase = std::optional<TItemStep>;
  TItemStep CheckItem(TPatchItem& item, bool full_check);
  TPhase ReadLocalChecksum(TPatchItem& item, TFileSizeAndDate& look, uint32_t& checksum);
  void RecordIntactDate(TFileItem& original, int32_t local_date);
  std::optional<TDeltaItem> UsableDelta(const TPatchItem& item, const TFileSizeAndDate& look,
                                        uint32_t local_checksum) const;
  // The file is left as it is and counted as not updated; the loop goes on.
  TItemStep NotUpdated(const TFileItem& original);
  TItemStep AdvanceRepairs(bool all);

  // A file's repair (repair_stage.cpp), in the order of its life.
  TItemStep PlanRepair(TPatchItem& item, std::optional<TDeltaItem> delta, int64_t base_size);
  TPhase InspectArchive(TFileRepair& repair);
  bool AcceptPlan();
  TPlannedFile OnDisk(TFileRepair& repair) const;
  TItemStep LaunchRepair(std::unique_ptr<TFileRepair> repair);
  TItemStep MakeRoomFor(int64_t bytes);
  static int64_t DeltaMemory(const TPatchItem& item, const TDeltaItem& delta, int64_t base_size);
  TPhase PrepareArchive(TFileRepair& repair);
  void PrepareDownload(TFileRepair& repair);
  bool FetchAgainAlone(TFileRepair& repair);
  void StreamUnpack(TFileRepair& repair, bool resumes);
  std::unique_ptr<TUnpackHeadStart> TakeHeadStart(TFileRepair& repair);
  TDownloadResult EndDownload(TFileRepair& repair);
  TItemStep FinishRepair(std::unique_ptr<TFileRepair> repair);
  void FallBack(TFileRepair& repair);
  bool NextSource(TFileRepair& repair);
  TItemStep QueueFellBack();
  TPhase WaitUntilGameEnds(TFileRepair& repair);
  TItemStep SwapIn(std::unique_ptr<TFileRepair> repair);
  TSwapNames SwapNames(const TFileRepair& repair) const;
  std::vector<TSwapNames> ComingSwaps(const TPatchItem& beginning);
  void MakeNewFilesDurable();
  bool FinishUnpack(std::unique_ptr<TFileRepair> repair, bool announce,
                    std::vector<std::unique_ptr<TFileRepair>>& unpacked);
  void CommitSwap(TFileRepair& repair);
  void CountRepair(const TFileRepair& repair);
  TItemStep LeaveRepair(TFileRepair& repair);
  void DropPendingRepairs();
  bool ArchiveStays(bool is_delta) const;
  std::string DownloadingStatus(const TFileRepair& repair) const;
  std::string ArchiveName(const TPatchItem& item) const;
  std::string DeltaName(const TPatchItem& item, const TDeltaItem& delta) const;
  std::string UnlistedName(const std::string& name, std::string_view extension,
                           std::string_view also_suffix = {}) const;
  bool EndWithBadArchive();
  // Waits for the files unpacking behind the loop and puts them in place; false when an
  // unpacking failed (that file's old version is back).
  bool SettlePendingSwaps(bool announce = true);
  // The same for the unpackings only: the repairs still queued go on.
  bool SettleUnpackings(bool announce);
  void EnsureFolder(const TContainedPath& folder);

  void ResetProgress();
  void StepTotalProgress();
  // The file's progress set by the run itself, not by a worker's report.
  void SetFileProgress(const TProgressCount& progress);
  // The run's progress as it stands.
  TRunProgress RunProgress() const;

  TUpdaterOptions& options_;
  TUpdateHost& host_;
  TMainThreadDispatcher& dispatcher_;
  TProgressReporter reporter_;
  TEvent cancel_event_;
  bool busy_ = false;
  bool updated_ = false;
  bool cancelled_ = false;
  TRunEnd last_end_ = TRunEnd::None;
  TEndReason last_reason_ = TEndReason::None;
  TProgressCount checked_;
  std::string handed_over_to_;
  std::vector<std::string> not_updated_;
  TTransferTotals transfer_;
  int64_t peak_delta_memory_ = 0;
  // Held from a run's start to its end: one run per installation at a time.
  std::vector<std::unique_ptr<TRunLock>> run_locks_;
  std::unique_ptr<TUpdateRunState> run_;
};

}  // namespace quor
