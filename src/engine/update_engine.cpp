#include "engine/update_engine.h"

#include <algorithm>
#include <set>

#include "engine/failure_text.h"
#include "engine/file_names.h"
#include "engine/messages.h"
#include "engine/run_state.h"
#include "engine/self_update_image.h"
#include "net/http_url.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

// Why a run failed that an error escaped from: a file operation's cause where it was one.
TEndReason ReasonOf(const std::exception& error) {
  const TFileFailure failure = FileFailureOf(error);
  return failure.Kind == TFileFault::Other ? TEndReason::Internal : FileReason(failure);
}

}  // namespace

TUpdateEngine::TUpdateEngine(TUpdaterOptions& options, TUpdateHost& host,
                             TMainThreadDispatcher& dispatcher, std::string executable_path,
                             TDateTime executable_date)
    : ExeDate(executable_date),
      ExecutablePath(std::move(executable_path)),
      options_(options),
      host_(host),
      dispatcher_(dispatcher),
      reporter_(dispatcher, [this](const TProgressCount& file) { host_.SetFileProgress(file); }) {}

TUpdateEngine::~TUpdateEngine() = default;

int64_t TUpdateEngine::ItemsDone() const {
  return run_ ? run_->Processed : 0;
}
int64_t TUpdateEngine::ItemsTotal() const {
  return run_ ? run_->Total : 0;
}

void TUpdateEngine::SetCancelled(bool value) {
  cancelled_ = value;
  if (value) {
    cancel_event_.Set();
  } else {
    cancel_event_.Reset();
  }
}

void TUpdateEngine::SetFileProgress(const TProgressCount& progress) {
  reporter_.ProgressSet(progress);
  host_.SetFileProgress(progress);
}

TRunProgress TUpdateEngine::RunProgress() const {
  TRunProgress progress;
  progress.Items = {ItemsDone(), ItemsTotal()};
  if (run_ && run_->Plan.Files > 0) {
    progress.Bytes = {run_->Bytes->Arrived(), run_->Plan.FetchBytes};
    progress.Files = {run_->Transfer.Repaired + static_cast<int64_t>(run_->NotUpdated.size()),
                      run_->Plan.Files};
  }
  return progress;
}

void TUpdateEngine::ResetProgress() {
  // Nothing counts as done; the list's size stays for a host that shows it.
  TRunProgress reset;
  reset.Items.Total = ItemsTotal();
  host_.SetRunProgress(reset);
  SetFileProgress({});
}

void TUpdateEngine::StepTotalProgress() {
  ++run_->Processed;
  host_.SetRunProgress(RunProgress());
}

bool TUpdateEngine::EndRun(TRunEnd end, const std::string& status) {
  return EndRunAs(end, TEndReason::None, status);
}

bool TUpdateEngine::EndFailed(TEndReason reason, const std::string& status) {
  return EndRunAs(TRunEnd::Failed, reason, status);
}

bool TUpdateEngine::EndRunAs(TRunEnd end, TEndReason reason, const std::string& status) {
  host_.SetStatus(status);
  // Files still unpacking are finished and put in place (or given up) first; the run's
  // own end, already decided, stands.
  SettlePendingSwaps(false);
  if (run_ && run_->Pipeline) run_->Pipeline->StopAhead();
  not_updated_ = run_ ? std::move(run_->NotUpdated) : std::vector<std::string>();
  // Every download has ended by now: what they brought is counted whole.
  if (run_) run_->Transfer.Downloaded = run_->Bytes->Arrived();
  transfer_ = run_ ? run_->Transfer : TTransferTotals();
  checked_ = run_ ? TProgressCount{run_->Processed, run_->Total} : TProgressCount();
  peak_delta_memory_ = run_ && run_->Pipeline ? run_->Pipeline->PeakDeltaMemory() : 0;
  run_.reset();  // buffers, streams, maps and their items
  run_locks_.clear();
  updated_ = end == TRunEnd::Success;
  busy_ = false;
  SetCancelled(false);
  if (!updated_) ResetProgress();
  last_end_ = end;
  last_reason_ = reason;
  host_.RunEnded(end);
  return false;
}

bool TUpdateEngine::EndOnCancelAnswer(TEndReason reason, const std::string& status) {
  return cancelled_ ? EndRun(TRunEnd::Cancelled, Text(TText::CancelledByUser))
                    : EndFailed(reason, status);
}

void TUpdateEngine::RunUpdate(bool started_by_timer) {
  if (busy_) return;
  busy_ = true;
  reporter_.SetSteps(std::max(1, host_.ProgressSteps()));
  // Whatever escapes a stage still ends the run in order.
  try {
    RunStages(started_by_timer);
  } catch (const std::exception& error) {
    if (busy_)
      EndFailed(ReasonOf(error), FormatText(Text(TText::CheckCancelledWithReason), {error.what()}));
  }
}

bool TUpdateEngine::RunStages(bool started_by_timer) {
  if (cancelled_) return EndRun(TRunEnd::Cancelled, Text(TText::CancelledByUser));
  // Options read only in part are not the operator's: nothing is done with them.
  if (!options_.LocalOptionsFault.empty())
    return EndFailed(TEndReason::Options,
                     FormatText(Text(TText::LocalOptionsUnreadable), {options_.LocalOptionsFault}));
  if (!TakeRunLocks()) return EndRun(TRunEnd::Locked, Text(TText::AnotherUpdaterRuns));
  host_.RunStarted();
  host_.SetStatus("");
  host_.ProcessPendingMessages();
  run_ = std::make_unique<TUpdateRunState>();
  run_->Folders = std::make_unique<TFolderHandles>(options_.HomeDir());
  // The run's bytes as they arrive move its progress; a report that comes after the run
  // has ended has nothing to show.
  run_->Bytes = std::make_unique<TRunBytes>(dispatcher_, [this] {
    if (run_) host_.SetRunProgress(RunProgress());
  });
  // Before anything else: the files a killed run left half swapped are put right, those
  // of the list this updater left here; the others once the run has its own list.
  RecoverSwaps(false);
  // Every request of the run shares its connections and the speed limit.
  run_->Session = std::make_unique<THttpSession>(SpeedLimitBytes());
  run_->Session->SetProxySetting(options_.Proxy);

  if (!LoadRemoteOptions()) return false;
  run_->Session->SetSpeedLimit(SpeedLimitBytes());
  run_->Session->SetProxySetting(options_.Proxy);
  if (started_by_timer && SelfUpdateAllowed && !DryRun && IsUrl(options_.UpdaterUrl) &&
      !CheckSelfUpdate())
    return false;
  if (IsUrl(options_.NewsUrl)) host_.NavigateNews(PercentEncodeUrl(options_.NewsUrl));
  run_->SinceDate = options_.LastUpdate();
  if (cancelled_) return EndRun(TRunEnd::Cancelled, Text(TText::CancelledByUser));
  std::string list_url;
  if (!ObtainPatchList(list_url)) return false;
  RecoverSwaps(true);
  PrepareRun(list_url);
  if (!DryRun) PruneArchiveCache();
  if (!CheckFiles()) return false;
  if (DryRun) return EndRun(TRunEnd::Previewed, "");
  RemoveDroppedFiles();
  return FinishSuccessfulRun();
}

TUpdateEngine::TDocument TUpdateEngine::DownloadDocument(const std::string& url,
                                                         TDateTime since_date, int deadline_ms,
                                                         int64_t max_size, bool accept_gzip) {
  run_->Buffer.Clear();
  TDownloadThread download(url, run_->Buffer, since_date, dispatcher_);
  download.Session = run_->Session.get();
  download.CancelEvent = &cancel_event_;
  download.OnProgress = reporter_.Callback();
  download.MaxSize = max_size;
  download.AcceptGzip = accept_gzip;
  download.DeadlineMs = deadline_ms;
  download.WaitProcessingMessages();
  return {download.Result, download.LastModified, download.Failure};
}

std::optional<std::string> TUpdateEngine::DownloadSignature(const std::string& url) {
  // The suffix goes on the path, ahead of a query or a fragment.
  const size_t path_end = std::min(url.find('?'), url.find('#'));
  std::string signature_url = url;
  signature_url.insert(std::min(path_end, url.size()), kSignatureSuffix);
  TMemoryStream signature;
  TDownloadThread download(signature_url, signature, 0, dispatcher_);
  download.Session = run_->Session.get();
  download.CancelEvent = &cancel_event_;
  download.MaxSize = kMaxSignatureFileBytes;
  download.DeadlineMs = kOptionsDeadlineMs;
  download.WaitProcessingMessages();
  if (download.Result != TDownloadResult::Done) return std::nullopt;
  return std::string(signature.View());
}

int64_t TUpdateEngine::SpeedLimitBytes() const {
  const int32_t kib = MaxSpeedKiB.value_or(options_.MaxSpeedKiB);
  return kib > 0 ? int64_t{kib} * 1024 : 0;
}

TInstallationState TUpdateEngine::StoredState() const {
  return TInstallationState(options_);
}

// The journal is the one of the state the run began with: its swaps are recorded there.
void TUpdateEngine::RecoverSwaps(bool with_run_list) {
  if (!with_run_list) {
    const TInstallationState state = StoredState();
    run_->Journal = state.Journal();
    // Most runs find none: the stored list is read only for one that does.
    if (DryRun || !run_->Journal->HasStoredSwaps()) return;
    TPatchMap stored;
    try {
      state.LoadVouchedList(stored);
    } catch (const std::exception&) {
      stored.ClearAndFreeValues();  // a damaged list gives no file
    }
    run_->Journal->Recover(options_.HomeDir(), stored, false);
    return;
  }
  if (!DryRun) run_->Journal->Recover(options_.HomeDir(), run_->PatchMap, true);
}

TPublicationTrust TUpdateEngine::Trust() const {
  return TPublicationTrust(options_.PublicKeys, StoredState().TrustRecords());
}

// The installation is its stored state (the settings key, named by the uid) and its
// folder: a run holds both, so no other updater swaps the same files or rewrites the same
// stored list.
bool TUpdateEngine::TakeRunLocks() {
  run_locks_.clear();
  std::vector<std::string> names = {"home:" + options_.HomeDir()};
  if (const TInstallationKey key = options_.StateKey(); key.Exists())
    names.push_back("state:" + key.Path());
  for (const std::string& name : names) {
    run_locks_.push_back(std::make_unique<TRunLock>(name));
    if (!run_locks_.back()->Held()) {
      run_locks_.clear();
      return false;
    }
  }
  return true;
}

bool TUpdateEngine::LoadRemoteOptions() {
  if (!IsUrl(options_.OptionsUrl)) return true;
  // A chain of documents is followed until one names the address it came from, or none.
  // An address met twice (a cycle) or a chain longer than kMaxOptionsDocuments ends the
  // run; so does a cancel, between documents and during one.
  std::set<std::string> visited;
  std::string last_url;
  while (last_url != options_.OptionsUrl) {
    if (cancelled_) return EndRun(TRunEnd::Cancelled, Text(TText::CancelledByUser));
    last_url = options_.OptionsUrl;
    host_.SetStatus(Text(TText::DownloadingOptions));
    if (visited.size() >= kMaxOptionsDocuments || !visited.insert(last_url).second)
      return EndFailed(TEndReason::Options, Text(TText::OptionsLoadFailed));
    const TDocument document =
        DownloadDocument(last_url, 0, kOptionsDeadlineMs, TOptions::kMaxDocumentBytes);
    if (cancelled_) return EndRun(TRunEnd::Cancelled, Text(TText::CancelledByUser));
    if (document.Result != TDownloadResult::Done)
      return EndFailed(DownloadReason(document.Failure),
                       WithCause(Text(TText::OptionsLoadFailed),
                                 DownloadCause(document.Failure, options_.Language)));
    // Signed, and not older than the last document accepted from the same address: a
    // replayed one would roll the options back.
    const TPublicationTrust trust = Trust();
    TSignatureCheck check;
    if (trust.Required()) {
      const std::optional<std::string> signature = DownloadSignature(last_url);
      if (cancelled_) return EndRun(TRunEnd::Cancelled, Text(TText::CancelledByUser));
      check = trust.Check(run_->Buffer.View(), signature, TSignedKind::Options, last_url);
      if (check.Verdict != TSignatureVerdict::Valid)
        return EndFailed(TEndReason::Signature, Text(TText::OptionsLoadFailed));
    }
    try {
      run_->Buffer.Seek(0);
      options_.LoadFromStream(run_->Buffer, TOptionsSource::Remote);
    } catch (const std::exception&) {
      return EndFailed(TEndReason::Options, Text(TText::OptionsReadFailed));
    }
    if (trust.Required() && !DryRun) trust.RecordAcceptedFrom(last_url, check.Terms.Serial);
  }
  run_->Buffer.Clear();
  return true;
}

bool TUpdateEngine::CheckSelfUpdate() {
  host_.SetStatus(Text(TText::CheckingSelfUpdate));
  // Beside the running program, the updater's own folder: the name is made afresh there,
  // whatever was planted under it (a link to elsewhere, say).
  const TContainedPath new_file =
      TContainedPath::OfLeaf(ReplaceExtension(ExecutablePath, ".new.exe"));
  const TDocument updater =
      DownloadDocument(options_.UpdaterUrl, ExeDate, kLargeDocumentDeadlineMs);
  const TDateTime server_date = updater.LastModified;
  host_.SetStatus("");
  host_.ProcessPendingMessages();

  // Only a dated answer that holds a program for this platform is a new updater: without
  // a date the next start could not tell it from the one running, and anything else
  // would be started only to fail.
  bool written = false;
  bool acceptable = updater.Result == TDownloadResult::Done && server_date != 0 &&
                    IsPlausibleExecutable(run_->Buffer.View());
  // With signed publications only the operator's own updater is started, and never one
  // older than the last started.
  const TPublicationTrust trust = Trust();
  TSignatureCheck signature;
  if (acceptable && trust.Required()) {
    signature = trust.Check(run_->Buffer.View(), DownloadSignature(options_.UpdaterUrl),
                            TSignedKind::Updater);
    acceptable = signature.Verdict == TSignatureVerdict::Valid;
  }
  if (acceptable) {
    // The new executable is complete, dated and on the disk before anything starts it.
    try {
      RemoveFile(new_file);
      TFileStream file(new_file, TFileMode::CreateExclusive);
      file.Write(run_->Buffer.Data().data(), run_->Buffer.Data().size());
      file.Flush();
      written = file.SetModified(server_date) && file.MakeExecutable();
    } catch (const std::exception&) {
      written = false;
    }
  }
  run_->Buffer.Clear();
  // A new program that cannot be started leaves this one to do the run itself.
  if (!written || !StartProcess(new_file.Full(), "/update \"" + ExecutablePath + "\"",
                                ExtractFileDir(new_file.Full()))) {
    RemoveFile(new_file);
    return true;
  }
  if (trust.Required()) trust.RecordAccepted(TSignedKind::Updater, signature.Terms.Serial);
  ExeDate = server_date;
  handed_over_to_ = new_file.Full();
  EndRun(TRunEnd::HandedOver, "");
  host_.CloseWindow();
  return false;
}

bool TUpdateEngine::FinishSuccessfulRun() {
  if (cancelled_) return EndRun(TRunEnd::Cancelled, Text(TText::CancelledByUser));
  if (const TInstallationState state = StoredState();
      (run_->FreshList || run_->Changed) && state.Exists()) {
    MakeNewFilesDurable();
    // The stored list is brought in line with the map, the values that changed. Until it
    // is, no date may say it is current: a run killed in between then fetches the list
    // again instead of trusting a half one.
    options_.SetLastUpdate(0);
    state.SavePatchListCache(run_->PatchMap);
    Trust().RecordCache(run_->PatchMap, run_->ListTerms);
    options_.SetLastUpdate(run_->SinceDate);
    options_.SetRecordsHome(options_.HomeDir());
    // Only now is the stored list one the next run may take: the home folder's marker
    // vouches for it.
    StoredState().VouchForStoredList();
  }
  // Every listed file is in line: a partial archive this run did not continue is of no
  // use any more (a delta's whose file came whole, one of a file that needs nothing now).
  run_->PartRecords->DropLeftOver(options_.HomeDir(), run_->PatchMap);
  if (IsUrl(options_.PatchListUrl) && (options_.IsFullCheckDue() || ForceFullCheck))
    options_.SetLastFullCheck(NowLocal());
  if (!run_->NotUpdated.empty()) {
    // Some file could not be put in place: its recorded date was left alone, so the next
    // run checks it again; this one does not count as a success.
    return EndFailed(TEndReason::NotUpdated, Text(TText::FilesNotUpdated));
  }
  SetFileProgress(kAllDone);
  TRunProgress complete = RunProgress();
  complete.Complete = true;
  host_.SetRunProgress(complete);
  host_.NotifyHidden(Text(TText::ProgressTitle), Text(TText::CheckSucceeded));
  const int64_t removed = run_->Transfer.Removed;
  EndRun(TRunEnd::Success,
         removed == 0 ? std::string(Text(TText::CheckSucceeded))
                      : std::string(Text(TText::CheckSucceeded)) + " " +
                            FormatText(Text(TText::FilesRemoved), {static_cast<int>(removed)}));
  host_.ProcessPendingMessages();
  return false;
}

}  // namespace quor
