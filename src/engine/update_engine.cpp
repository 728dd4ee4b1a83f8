#include "engine/update_engine.h"

#include <set>

#include "engine/file_names.h"
#include "engine/messages.h"
#include "engine/run_state.h"
#include "engine/self_update_image.h"
#include "patch/patch_list_cache.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/text_utils.h"
#include "workers/download_thread.h"
#include "workers/http_url.h"

namespace quor {

TUpdateEngine::TUpdateEngine(TUpdaterOptions& options, TUpdateHost& host,
                             TMainThreadDispatcher& dispatcher, std::string executable_path,
                             TDateTime executable_date)
    : ExeDate(executable_date),
      ExecutablePath(std::move(executable_path)),
      options_(options),
      host_(host),
      dispatcher_(dispatcher),
      reporter_(dispatcher, kBarMax, [this](int position) { SetFileBar(position); }) {}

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

void TUpdateEngine::UpdateButtons() {
  if (busy_) {
    check_enabled_ = false;
    start_enabled_ = false;
  } else {
    check_enabled_ = IsUrl(options_.OptionsUrl) || IsUrl(options_.PatchListUrl);
    start_enabled_ = FileExists(options_.HomeDir() + options_.RunProgram) &&
                     !options_.RunProgram.empty() && (options_.AllowRunAlways() || updated_);
  }
  host_.ButtonsChanged(check_enabled_, start_enabled_);
}

void TUpdateEngine::SetFileBar(int position) {
  // A bar ignores positions outside its range and positions it already shows.
  if (position < 0 || position > kBarMax || position == file_bar_) return;
  file_bar_ = position;
  reporter_.PositionSet(position);
  host_.SetFileBar(position);
}

void TUpdateEngine::SetTotalBar(int position) {
  if (position < 0 || position > kBarMax || position == total_bar_) return;
  total_bar_ = position;
  host_.SetTotalBar(position);
}

void TUpdateEngine::ResetProgress() {
  SetTotalBar(0);
  SetFileBar(0);
}

void TUpdateEngine::StepTotalProgress() {
  ++run_->Processed;
  SetTotalBar(TProgressReporter::PositionFor(run_->Processed, run_->Total, kBarMax));
}

bool TUpdateEngine::CancelledNow(TRunEnd* end_kind) {
  if (!cancelled_) return false;
  if (end_kind) *end_kind = TRunEnd::Cancelled;
  return true;
}

void TUpdateEngine::FinishRun(bool failed, TRunEnd end) {
  // Files still unpacking are finished and put in place (or given up) first; the run's
  // own end, already decided, stands.
  SettlePendingSwaps(false);
  if (run_ && run_->ReadAhead) {
    // Checksums read ahead of a loop that ended early stop within a block; the wait keeps
    // the window alive meanwhile.
    run_->ReadAhead->Stop();
    dispatcher_.WaitProcessingMessages(run_->ReadAhead->Stopped());
  }
  not_updated_ = run_ ? std::move(run_->NotUpdated) : std::vector<std::string>();
  run_.reset();  // buffers, streams, maps and their items
  run_locks_.clear();
  updated_ = !failed;
  busy_ = false;
  SetCancelled(false);
  if (failed) ResetProgress();
  last_end_ = end;
  UpdateButtons();
}

void TUpdateEngine::RunUpdate(bool started_by_timer) {
  if (busy_) return;
  busy_ = true;
  if (cancelled_) {
    host_.SetStatus(kTextCancelledByUser);
    FinishRun(true, TRunEnd::Cancelled);
    return;
  }
  if (!TakeRunLocks()) {
    host_.SetStatus(kTextAnotherUpdaterRuns);
    FinishRun(true, TRunEnd::Locked);
    return;
  }
  // Whatever escapes a stage still ends the run in order.
  try {
    UpdateButtons();
    host_.SetStatus("");
    host_.ProcessPendingMessages();
    run_ = std::make_unique<TUpdateRunState>();
    run_->StartedByTimer = started_by_timer;
    // Before anything else: the files a killed run left half swapped are put right.
    run_->Journal = std::make_unique<TSwapJournal>(
        options_.RegRoot, options_.Uid.empty() ? std::string() : options_.SettingsKey());
    run_->Journal->Recover(options_.HomeDir());

    if (!LoadRemoteOptions()) return;
    if (started_by_timer && SelfUpdateAllowed && IsUrl(options_.UpdaterUrl)) {
      CheckSelfUpdate();
      if (!busy_) return;  // handed over to the new executable
    }
    if (IsUrl(options_.NewsUrl)) host_.NavigateNews(PercentEncodeUrl(options_.NewsUrl));
    run_->SinceDate = options_.LastUpdate();
    if (cancelled_) {
      host_.SetStatus(kTextCancelledByUser);
      FinishRun(true, TRunEnd::Cancelled);
      return;
    }
    if (!ObtainPatchList()) return;
    PruneArchiveCache();
    if (!CheckFiles()) return;
    FinishSuccessfulRun();
  } catch (const std::exception& error) {
    if (busy_) {
      host_.SetStatus(std::string(kTextCheckCancelledByError) + ": " + error.what());
      FinishRun(true, TRunEnd::Failed);
    }
  }
}

// The installation is its stored state (the settings key, named by the uid) and its
// folder: a run holds both, so no other updater swaps the same files or rewrites the same
// stored list.
bool TUpdateEngine::TakeRunLocks() {
  run_locks_.clear();
  std::vector<std::string> names = {"home:" + options_.HomeDir()};
  if (!options_.Uid.empty()) names.push_back("state:" + options_.SettingsKey());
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
    if (cancelled_) return EndRun(TRunEnd::Cancelled, kTextCancelledByUser);
    last_url = options_.OptionsUrl;
    host_.SetStatus("Downloading options...");
    if (visited.size() >= kMaxOptionsDocuments || !visited.insert(last_url).second)
      return EndRun(TRunEnd::Failed, "Error while loading options");
    run_->Buffer.SetSize(0);
    run_->Buffer.Seek(0);
    uint8_t result;
    {
      TDownloadThread download(last_url, run_->Buffer, 0, dispatcher_);
      download.CancelEvent = &cancel_event_;
      download.OnProgress = reporter_.Callback();
      download.MaxSize = TOptions::kMaxDocumentBytes;
      download.DeadlineMs = kOptionsDeadlineMs;
      download.WaitProcessingMessages();
      result = download.ResultCode;
    }
    if (cancelled_) return EndRun(TRunEnd::Cancelled, kTextCancelledByUser);
    if (result != TDownloadThread::kDone)
      return EndRun(TRunEnd::Failed, "Error while loading options");
    try {
      run_->Buffer.Seek(0);
      options_.LoadFromStream(run_->Buffer);
    } catch (const std::exception&) {
      return EndRun(TRunEnd::Failed, "Error while reading options");
    }
  }
  run_->Buffer.SetSize(0);
  run_->Buffer.Seek(0);
  return true;
}

bool TUpdateEngine::EndRun(TRunEnd end, const std::string& status) {
  host_.SetStatus(status);
  FinishRun(true, end);
  return false;
}

void TUpdateEngine::CheckSelfUpdate() {
  host_.SetStatus("Проверка на самообновление");
  // Beside the running program, the updater's own folder: the name is made afresh there,
  // whatever was planted under it (a link to elsewhere, say).
  const TContainedPath new_file =
      TContainedPath::OfLeaf(ReplaceExtension(ExecutablePath, ".new.exe"));
  run_->Buffer.SetSize(0);
  run_->Buffer.Seek(0);
  uint8_t result;
  TDateTime server_date = 0;
  {
    TDownloadThread download(options_.UpdaterUrl, run_->Buffer, ExeDate, dispatcher_);
    download.CancelEvent = &cancel_event_;
    download.OnProgress = reporter_.Callback();
    download.DeadlineMs = kLargeDocumentDeadlineMs;
    download.WaitProcessingMessages();
    result = download.ResultCode;
    server_date = download.LastModified;
  }
  host_.SetStatus("");
  host_.ProcessPendingMessages();

  // Only a dated answer that holds a program for this platform is a new updater: without
  // a date the next start could not tell it from the one running, and anything else
  // would be started only to fail.
  bool written = false;
  if (result == TDownloadThread::kDone && server_date != 0 &&
      IsPlausibleExecutable(run_->Buffer.View())) {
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
  run_->Buffer.SetSize(0);
  run_->Buffer.Seek(0);
  // A new program that cannot be started leaves this one to do the run itself.
  if (!written || !StartProcess(new_file.Full(), "/update \"" + ExecutablePath + "\"",
                                ExtractFileDir(new_file.Full()))) {
    RemoveFile(new_file);
    return;
  }
  ExeDate = server_date;
  handed_over_to_ = new_file.Full();
  FinishRun(true, TRunEnd::HandedOver);
  host_.CloseWindow();
}

void TUpdateEngine::FinishSuccessfulRun() {
  if (cancelled_) {
    host_.SetStatus(kTextCancelledByUser);
    FinishRun(true, TRunEnd::Cancelled);
    return;
  }
  if ((run_->FreshList || run_->Changed) && !options_.Uid.empty()) {
    // The stored list is rewritten whole. Until it is, no date may say it is current: a
    // run killed in between then fetches the list again instead of trusting a half one.
    options_.SetLastUpdate(0);
    DeleteRegKey(options_.RegRoot, options_.SettingsKey() + "\\PatchList\\");
    SavePatchListCache(options_.RegRoot, options_.SettingsKey() + "\\PatchList\\", run_->PatchMap);
    options_.SetLastUpdate(run_->SinceDate);
    options_.SetRecordsHome(options_.HomeDir());
  }
  if (IsUrl(options_.PatchListUrl) && (options_.IsFullCheckDue() || ForceFullCheck))
    options_.SetLastFullCheck(NowLocal());
  if (!run_->NotUpdated.empty()) {
    // Some file could not be put in place: its recorded date was left alone, so the next
    // run checks it again; this one does not count as a success.
    host_.SetStatus(kTextFilesNotUpdated);
    FinishRun(true, TRunEnd::Failed);
    return;
  }
  SetFileBar(kBarMax);
  SetTotalBar(kBarMax);
  host_.SetStatus(kTextCheckSucceeded);
  host_.NotifyHidden("Progress", kTextCheckSucceeded);
  FinishRun(false, TRunEnd::Success);
  host_.ProcessPendingMessages();
}

}  // namespace quor
