// The repairs of the check loop: a file found different gets a TFileRepair, whose archive
// (or delta) is fetched beside the loop, checked when the loop takes it back, and
// unpacked behind the loop into a fresh name that replaces the file through a backup
// name. Each event of a repair moves it on through TFileRepair::MoveTo; the fall-backs
// (FallBack, NextSource) are single places of their own.

#include <algorithm>
#include <optional>
#include <vector>

#include "codec/diff_delta.h"
#include "codec/lzma_header.h"
#include "codec/zstd_delta.h"
#include "engine/failure_text.h"
#include "engine/file_names.h"
#include "engine/messages.h"
#include "engine/run_state.h"
#include "engine/update_engine.h"
#include "net/http_url.h"
#include "shell/disk_space.h"
#include "shell/file_utils.h"
#include "shell/name_extension.h"
#include "shell/process.h"
#include "shell/progress_text.h"
#include "shell/text_utils.h"
#include "workers/checksum_thread.h"

namespace quor {
namespace {

std::string FileNameOnly(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The folder part of a relative name ("a\b\c.dat" -> "a\b"); empty at the top.
std::string_view ParentName(std::string_view name) {
  const size_t separator = name.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string_view() : name.substr(0, separator);
}

// Whether anything but a folder stands at the path (a link or a pipe too: it is replaced,
// never read), looked at in the folder as the run holds it.
bool IsThere(const TContainedPath& path) {
  const TFileSizeAndDate look = LookAtFile(path);
  return look.Size >= 0 || look.NotPlain;
}

// An archive at least this large unpacks while it downloads: its unpacking would take
// long enough after its last byte to be seen.
constexpr int64_t kStreamedArchive = int64_t{4} << 20;

// Files up to this size count as small: their archives arrive within a round trip or two
// on a broadband link, so the round trip of the request is what they cost.
constexpr int64_t kShortFile = int64_t{1} << 20;

// The most bytes an archive of a file of `size` bytes may have: LZMA's expansion of data
// that does not compress is about 1.5 %; a sixteenth and 64 KiB leave room to spare.
int64_t ArchiveSizeBound(int64_t size) {
  constexpr int64_t kAllowance = (int64_t{64} << 10) + static_cast<int64_t>(kLzmaHeaderSize);
  if (size < 0 || size > (INT64_MAX - kAllowance) / 17 * 16) return INT64_MAX;
  return size + size / 16 + kAllowance;
}

// The published name of a delta of the file, by its form.
std::string RemoteDeltaName(const TPatchItem& item, const TDeltaItem& delta) {
  return delta.Form == TDeltaForm::Diff ? DiffDeltaFileName(item.Original.FileName, delta.Base)
                                        : DeltaFileName(item.Original.FileName, delta.Base);
}

}  // namespace

// The status while a repair's download runs: a delta's or the whole archive's.
std::string TUpdateEngine::DownloadingStatus(const TFileRepair& repair) const {
  return FormatText(repair.Delta ? Text(TText::DownloadingDelta) : Text(TText::Downloading),
                    {repair.Display});
}

// A file found different: its repair is planned, nothing started yet. The file's archive,
// or the delta from the installed file, is what will come; an archive already at hand (in
// the local cache) beats any download, a delta's too.
TUpdateEngine::TItemStep TUpdateEngine::PlanRepair(TPatchItem& item,
                                                   std::optional<TDeltaItem> delta,
                                                   int64_t base_size) {
  const std::string& home = options_.HomeDir();
  // Nor is an archive fetched through a link: the file then stays as it is.
  const TContainedPath archive{home, ArchiveName(item)};
  if (RunsThroughLink(archive)) return NotUpdated(item.Original);
  auto repair = std::make_unique<TFileRepair>();
  repair->Item = &item;
  repair->Archive = archive;
  repair->Display = DisplayName(item.Original.FileName);
  repair->Gate = std::make_unique<TProgressGate>(reporter_);
  if (delta && !FileExists(archive.Full())) {
    const TContainedPath delta_path{home, DeltaName(item, *delta)};
    if (!RunsThroughLink(delta_path)) {
      repair->Delta = delta;
      repair->Archive = delta_path;
      repair->DeltaMemory = DeltaMemory(item, *delta, base_size);
    }
  }
  repair->Planned.OldSize = std::max<int64_t>(base_size, 0);
  if (const TPhase step = InspectArchive(*repair)) return *step;
  run_->Planned.push_back(std::move(repair));
  return TItemStep::Next;
}

// What a planned repair will fetch and hold, looking only: an archive at hand that passes
// its checksum is taken as it is (Verifying); one that does not is marked to go when the
// repair starts; a partial file this updater left counts as far as it will be continued.
TUpdateEngine::TPhase TUpdateEngine::InspectArchive(TFileRepair& repair) {
  const TPatchItem& item = *repair.Item;
  TPlannedFile& planned = repair.Planned;
  planned.NewSize = item.Original.Size;
  planned.KeepsArchive = ArchiveStays(repair.Delta.has_value());
  planned.Archive = repair.Delta    ? repair.Delta->Size
                    : item.Size > 0 ? item.Size
                                    : item.Original.Size;
  planned.OnDisk = 0;
  repair.StaleArchive = false;
  const int64_t at_hand = GetFileSize64(repair.Archive.Full());
  if (at_hand >= 0) {
    {
      TChecksumThread checksum(repair.Archive, dispatcher_);
      checksum.CancelEvent = &cancel_event_;
      checksum.WaitProcessingMessages();
      repair.ArchiveChecksum = checksum.Checksum;
    }
    if (cancelled_) return TItemStep::LeaveLoop;
    if (repair.ArchiveChecksum == repair.ExpectedChecksum()) {
      repair.MoveTo(TRepairState::Verifying);
      planned.Archive = at_hand;
      planned.OnDisk = at_hand;
      planned.Fetch = 0;
      return std::nullopt;
    }
    repair.StaleArchive = true;
  }
  const std::string part = repair.Archive.Relative + TDownloadThread::kPartSuffix;
  if (const std::optional<TPartRecord> resume =
          run_->PartRecords->Find(part, repair.ExpectedChecksum());
      resume && resume->Size > TDownloadThread::kResumeOverlap &&
      GetFileSize64(repair.Archive.WithSuffix(TDownloadThread::kPartSuffix).Full()) == resume->Size)
    planned.OnDisk = std::min(resume->Size - TDownloadThread::kResumeOverlap, planned.Archive);
  planned.Fetch = std::max<int64_t>(planned.Archive - planned.OnDisk, 0);
  return std::nullopt;
}

// A planned repair starts: its download is set up and handed to the pipeline, once the
// disk budget has room for what it may take.
TUpdateEngine::TItemStep TUpdateEngine::LaunchRepair(std::unique_ptr<TFileRepair> repair) {
  if (const TItemStep step = MakeRoomFor(repair->Reserved); step != TItemStep::Next) return step;
  if (repair->State() != TRepairState::Verifying) {
    if (repair->StaleArchive) RemoveFile(repair->Archive);
    EnsureFolder(repair->Archive.Sibling(std::string(ParentName(repair->Archive.Relative))));
    PrepareDownload(*repair);
  }
  run_->Pipeline->QueueRepair(std::move(repair));
  return TItemStep::Next;
}

// Takes back and settles repairs until the disk budget has room for `bytes` more, or
// nothing is held that could make room (the next repair then goes alone).
TUpdateEngine::TItemStep TUpdateEngine::MakeRoomFor(int64_t bytes) {
  TCheckPipeline& pipeline = *run_->Pipeline;
  while (pipeline.ReservedDisk() > 0 &&
         run_->DiskGrown + pipeline.ReservedDisk() + bytes > run_->DiskLimit) {
    if (cancelled_) return TItemStep::LeaveLoop;
    if (pipeline.HasRepairs()) {
      const TItemStep step = FinishRepair(pipeline.TakeOldestRepair());
      if (step != TItemStep::Next) return step;
    } else if (std::unique_ptr<TFileRepair> oldest = pipeline.TakeOldest()) {
      std::vector<std::unique_ptr<TFileRepair>> unpacked;
      if (!FinishUnpack(std::move(oldest), true, unpacked)) {
        for (const auto& done : unpacked) CommitSwap(*done);
        EndWithBadArchive();
        return TItemStep::EndRun;
      }
      for (const auto& done : unpacked) CommitSwap(*done);
    } else {
      break;
    }
  }
  return TItemStep::Next;
}

// The plan the decided repairs make, shown to the host; the run goes on only when the
// disk can hold it. False when the run was ended.
// A repair's plan as the disk holds it: in whole allocation units (a thousand small files
// take far more than their bytes); its reserve and its lasting growth follow.
TPlannedFile TUpdateEngine::OnDisk(TFileRepair& repair) const {
  const int64_t unit = std::max<int64_t>(run_->DiskUnit, 1);
  const auto rounded = [unit](int64_t bytes) {
    return bytes <= 0 ? 0 : (bytes + unit - 1) / unit * unit;
  };
  TPlannedFile on_disk = repair.Planned;
  on_disk.Archive = rounded(on_disk.Archive);
  on_disk.OnDisk = rounded(on_disk.OnDisk);
  on_disk.NewSize = rounded(on_disk.NewSize);
  on_disk.OldSize = rounded(on_disk.OldSize);
  repair.Reserved = DiskFootprint(on_disk);
  repair.Growth = on_disk.NewSize - on_disk.OldSize +
                  (on_disk.KeepsArchive ? on_disk.Archive - on_disk.OnDisk : -on_disk.OnDisk);
  return on_disk;
}

bool TUpdateEngine::AcceptPlan() {
  run_->DiskUnit = DiskAllocationUnit(options_.HomeDir());
  std::vector<TPlannedFile> files;
  files.reserve(run_->Planned.size());
  for (const auto& repair : run_->Planned) files.push_back(OnDisk(*repair));
  const TPlanBounds bounds{.WaitingArchives = TCheckPipeline::kMaxWaitingRepairs,
                           .Unpacking = TCheckPipeline::CoresToUse()};
  run_->Plan = MakeUpdatePlan(files, bounds);
  // The bytes on the wire are the files' own, not their room on the disk.
  run_->Plan.FetchBytes = 0;
  for (const auto& repair : run_->Planned) run_->Plan.FetchBytes += repair->Planned.Fetch;
  run_->Bytes->SetTotal(run_->Plan.FetchBytes, std::max(1, host_.ProgressSteps()));
  TRunPlan shown;
  shown.Files = run_->Plan.Files;
  shown.FetchBytes = run_->Plan.FetchBytes;
  shown.Folder = options_.HomeDir();
  shown.FreeBytes = files.empty() || !FreeSpace ? -1 : FreeSpace(options_.HomeDir());
  shown.NeededBytes = run_->Plan.LeastPeak;
  if (shown.FreeBytes >= 0) {
    // A little stays free for the folders the run makes and whatever else writes meanwhile.
    constexpr int64_t kLeftFree = int64_t{256} << 10;
    run_->DiskLimit = shown.FreeBytes - kLeftFree;
    shown.Fits = run_->Plan.LeastPeak <= run_->DiskLimit;
    shown.NeededBytes = kLeftFree + (shown.Fits ? PeakWithin(files, bounds, run_->DiskLimit)
                                                : run_->Plan.LeastPeak);
  }
  host_.PlanReady(shown);
  host_.SetRunProgress(RunProgress());
  if (!shown.Fits)
    return EndFailed(TEndReason::DiskFull,
                     FormatText(Text(TText::DiskTooSmall),
                                {FormatBytes(shown.NeededBytes), FormatBytes(shown.FreeBytes),
                                 DisplayName(shown.Folder)}));
  return true;
}

// The repairs whose deltas failed behind the loop are queued again, as whole archives.
TUpdateEngine::TItemStep TUpdateEngine::QueueFellBack() {
  while (!run_->FellBack.empty()) {
    std::unique_ptr<TFileRepair> repair = std::move(run_->FellBack.front());
    run_->FellBack.pop_front();
    if (const TItemStep step = MakeRoomFor(repair->Reserved); step != TItemStep::Next) return step;
    if (const TPhase step = PrepareArchive(*repair)) return *step;
    run_->Pipeline->QueueRepair(std::move(repair));
  }
  return TItemStep::Next;
}

// The repair's archive (or delta): one already there that passes its checksum
// (Verifying), or else a download set up (Queued), continuing a partial file this updater
// left.
TUpdateEngine::TPhase TUpdateEngine::PrepareArchive(TFileRepair& repair) {
  const TContainedPath& archive = repair.Archive;
  if (IsThere(archive)) {
    {
      TChecksumThread checksum(archive, dispatcher_);
      checksum.CancelEvent = &cancel_event_;
      checksum.WaitProcessingMessages();
      repair.ArchiveChecksum = checksum.Checksum;
    }
    if (cancelled_) return TItemStep::LeaveLoop;
    if (repair.ArchiveChecksum == repair.ExpectedChecksum()) {
      repair.MoveTo(TRepairState::Verifying);
      return std::nullopt;
    }
    RemoveFile(archive);
  }
  EnsureFolder(archive.Sibling(std::string(ParentName(archive.Relative))));
  if (repair.State() != TRepairState::Queued) repair.MoveTo(TRepairState::Queued);
  PrepareDownload(repair);
  return std::nullopt;
}

// Every fall-back of a delta goes here: it could not be had, its CRC-32 was wrong, or it
// did not give the listed file. The whole archive comes instead, from the first source,
// silently; the repair carries no delta from now on, so none is tried for the file again
// in this run.
void TUpdateEngine::FallBack(TFileRepair& repair) {
  repair.MoveTo(TRepairState::FellBack);
  repair.Delta.reset();
  repair.DeltaMemory = 0;
  repair.Archive = {options_.HomeDir(), ArchiveName(*repair.Item)};
  const TPatchItem& item = *repair.Item;
  repair.Planned.Archive = item.Size > 0 ? item.Size : item.Original.Size;
  repair.Planned.OnDisk = 0;
  repair.Planned.Fetch = repair.Planned.Archive;
  repair.Planned.KeepsArchive = ArchiveStays(false);
  OnDisk(repair);
  repair.Source = 0;
  repair.Download.reset();
  repair.Gate = std::make_unique<TProgressGate>(reporter_);
}

// A whole archive that could not be had from its source: the next source, or when every
// source failed, the player decides (Retry starts over from the first). False when the
// player gave up; the run has ended then.
bool TUpdateEngine::NextSource(TFileRepair& repair) {
  if (repair.Source + 1 < run_->ArchiveBases.size()) {
    ++repair.Source;
  } else {
    if (host_.AskRetryCancel(
            WithCause(FormatText(Text(TText::DownloadError), {repair.Item->Original.FileName}),
                      DownloadCause(repair.LastFailure, options_.Language)),
            kDownloadRetryTimeoutMs) == TRetryAnswer::Cancel) {
      repair.MoveTo(TRepairState::Failed);
      EndOnCancelAnswer(DownloadReason(repair.LastFailure), Text(TText::CheckCancelledByError));
      return false;
    }
    repair.Source = 0;
    host_.SetStatus(DownloadingStatus(repair));
  }
  repair.MoveTo(TRepairState::Fetching);
  PrepareDownload(repair);
  repair.Download->Start();
  return true;
}

// Sets up the download of a repair's archive from its source; the pipeline starts it.
void TUpdateEngine::PrepareDownload(TFileRepair& repair) {
  const TPatchItem& item = *repair.Item;
  const std::string part = repair.Archive.Relative + TDownloadThread::kPartSuffix;
  const std::optional<TPartRecord> resume =
      run_->PartRecords->Find(part, repair.ExpectedChecksum());
  const std::string remote =
      repair.Delta ? RemoteDeltaName(item, *repair.Delta) : item.ArchiveName();
  repair.Download =
      std::make_unique<TDownloadThread>(run_->ArchiveBases[repair.Source] + ToUrlPath(remote),
                                        repair.Archive, 0, resume, dispatcher_);
  repair.Download->MaxSize =
      repair.Delta ? repair.Delta->Size : ArchiveSizeBound(item.Original.Size);
  // A short download comes in a moment: its request may go out while the answers before
  // it still arrive, which saves a round trip on a far server.
  const int64_t expected_size = repair.Delta ? repair.Delta->Size : item.Original.Size;
  repair.Download->MayWaitBehind = !resume && expected_size <= kShortFile;
  repair.Download->CancelEvent = &run_->Pipeline->DownloadStop();
  repair.Download->OnProgress = repair.Gate->Callback();
  StreamUnpack(repair, resume.has_value());
  // The run's bytes count every piece as it arrives, whichever download the loop waits for.
  repair.Download->OnArrived = [bytes = run_->Bytes.get(), streamed = repair.Streamed.get()](
                                   int64_t offset, std::span<const uint8_t> piece) {
    bytes->Add(static_cast<int64_t>(piece.size()));
    if (streamed) streamed->Feed(offset, piece);
  };
  repair.Download->Session = run_->Session.get();
  repair.Download->SpeedFloor = ArchiveSpeedFloor;
}

// A large whole archive fetched from its start unpacks while it downloads, into a scratch
// name beside it, a few at a time (each holds a decoder and a thread). Any other comes
// whole first, as does one whose scratch file cannot be made.
void TUpdateEngine::StreamUnpack(TFileRepair& repair, bool resumes) {
  repair.Streamed.reset();  // a download that fed it has ended
  const TPatchItem& item = *repair.Item;
  const int64_t archive_size = item.Size > 0 ? item.Size : item.Original.Size;
  if (repair.Delta || archive_size < kStreamedArchive) return;
  const TContainedPath scratch{options_.HomeDir(),
                               UnlistedName(repair.Archive.Relative + kFreshExtension, "", "")};
  if (!UnpackWhileDownloading || resumes ||
      run_->Pipeline->Streaming() >= TCheckPipeline::CoresToUse()) {
    // A killed run's scratch file is of no use: this download does not unpack on the way.
    RemoveFile(scratch);
    return;
  }
  try {
    repair.Streamed =
        std::make_unique<TStreamedUnpack>(scratch, item.Original.Size, run_->ListTerms.has_value());
  } catch (const std::exception&) {
    repair.Streamed.reset();
  }
}

// What a repair's archive unpacked while it downloaded, under the new file's name now;
// none when nothing of it can be used (the unpacking then starts from the beginning).
std::unique_ptr<TUnpackHeadStart> TUpdateEngine::TakeHeadStart(TFileRepair& repair) {
  if (!repair.Streamed) return nullptr;
  std::unique_ptr<TUnpackHeadStart> head_start = repair.Streamed->Take();
  const TContainedPath scratch = repair.Streamed->Output();
  repair.Streamed.reset();
  if (head_start && !RenameFileNoReplace(scratch, repair.Fresh)) {
    RemoveFile(scratch);
    head_start.reset();
  }
  return head_start;
}

// Waits for a repair's download and records what it left.
TDownloadResult TUpdateEngine::EndDownload(TFileRepair& repair) {
  repair.Gate->Open();
  repair.Download->WaitProcessingMessages();
  // The partial file left for a later attempt is recorded, so that only it is trusted.
  run_->PartRecords->Set(repair.Archive.Relative + TDownloadThread::kPartSuffix,
                         repair.ExpectedChecksum(), repair.Download->PartLeft);
  const TDownloadResult result = repair.Download->Result;
  // Over the sources of one round, the most telling failure is kept for the player.
  repair.LastFailure = repair.Source == 0
                           ? repair.Download->Failure
                           : MoreTelling(repair.LastFailure, repair.Download->Failure);
  host_.SetRunProgress(RunProgress());
  repair.ArchiveChecksum = repair.Download->Checksum;
  // Pipelined, and ended as a middlebox that mishandles that would leave it: a wrong or
  // cut answer; not a source too slow or a file that could not be written.
  const TDownloadFailure& failure = repair.Download->Failure;
  repair.WentAhead =
      repair.Download->WrittenAhead && failure.Kind != TDownloadFault::LocalFile &&
      failure.Kind != TDownloadFault::Cancelled &&
      !(failure.Kind == TDownloadFault::Network && failure.Net == TNetFault::TimedOut);
  // What unpacked on the way is of use only for the listed archive, whole.
  if (result != TDownloadResult::Done || repair.ArchiveChecksum != repair.ExpectedChecksum())
    repair.Streamed.reset();
  repair.Download.reset();
  return result;
}

// An archive whose request went pipelined and that did not arrive, or arrived wrong: a
// server or middlebox that cuts or swaps pipelined answers is no fault of the source. It
// is fetched again from the same source, once, on a connection of its own, and the
// session pipelines no more to that server. False when that does not apply.
bool TUpdateEngine::FetchAgainAlone(TFileRepair& repair) {
  if (!repair.WentAhead || repair.FetchedAgainAlone) return false;
  repair.FetchedAgainAlone = true;
  run_->Session->StepBackFrom(PercentEncodeUrl(run_->ArchiveBases[repair.Source]));
  repair.MoveTo(TRepairState::Fetching);
  PrepareDownload(repair);
  repair.Download->MayWaitBehind = false;
  repair.Download->Start();
  return true;
}

// A repair taken back by the loop, in list order: its archive must arrive (from a mirror
// if the first source failed; the player decides when every source did) and match the
// list; then the game must not be running, and the file is unpacked and swapped in.
TUpdateEngine::TItemStep TUpdateEngine::FinishRepair(std::unique_ptr<TFileRepair> repair) {
  const TFileItem& original = repair->Item->Original;
  while (repair->State() != TRepairState::Verifying) {
    host_.SetStatus(DownloadingStatus(*repair));
    const TDownloadResult result = EndDownload(*repair);
    if (cancelled_) return LeaveRepair(*repair);
    if (result == TDownloadResult::Done) {
      repair->MoveTo(TRepairState::Verifying);
    } else if (FetchAgainAlone(*repair)) {
      continue;
    } else if (repair->Delta) {
      FallBack(*repair);
      if (const TPhase step = PrepareArchive(*repair)) return *step;
      if (repair->Download) {
        repair->MoveTo(TRepairState::Fetching);
        repair->Download->Start();
      }
    } else if (!NextSource(*repair)) {
      return TItemStep::EndRun;
    }
    if (repair->State() != TRepairState::Verifying) continue;
    if (repair->ArchiveChecksum == repair->ExpectedChecksum()) break;
    // An archive that arrived whole but is not the listed one.
    RemoveFile(repair->Archive);
    if (FetchAgainAlone(*repair)) continue;
    if (!repair->Delta) {
      repair->MoveTo(TRepairState::Failed);
      host_.SetStatus(FormatText(Text(TText::Unpacking), {repair->Display}));
      EndFailed(TEndReason::BadArchive,
                FormatText(Text(TText::PatchCheckError), {original.FileName}));
      return TItemStep::EndRun;
    }
    FallBack(*repair);
    if (const TPhase step = PrepareArchive(*repair)) return *step;
    if (repair->Download) {
      repair->MoveTo(TRepairState::Fetching);
      repair->Download->Start();
    }
  }

  host_.SetStatus(FormatText(repair->Delta ? Text(TText::Patching) : Text(TText::Unpacking),
                             {repair->Display}));
  repair->MoveTo(TRepairState::WaitingForGame);
  if (const TPhase step = WaitUntilGameEnds(*repair)) return *step;
  return SwapIn(std::move(repair));
}

// Whether a whole archive stays once its file no longer needs it: only in the local cache,
// and never a delta, which is of no use once its base has gone.
bool TUpdateEngine::ArchiveStays(bool is_delta) const {
  return !run_->ArchivePrefix.empty() && !is_delta;
}

// A repair the loop leaves on a cancel, its download just ended: a whole archive goes
// unless the local cache keeps it, as for the repairs it never took back (a partial one
// stays, recorded).
TUpdateEngine::TItemStep TUpdateEngine::LeaveRepair(TFileRepair& repair) {
  repair.MoveTo(TRepairState::Dropped);
  if (!ArchiveStays(repair.Delta.has_value())) RemoveFile(repair.Archive);
  return TItemStep::LeaveLoop;
}

// Repairs the loop did not take back (a cancel, a failure): their downloads stop, and a
// partial archive is recorded for the next run to continue. A whole archive stays only in
// the local cache; beside the files it would be clutter.
void TUpdateEngine::DropPendingRepairs() {
  if (!run_ || !run_->Pipeline) return;
  // Those that fell back behind the loop hold nothing yet.
  for (const auto& fell_back : run_->FellBack) fell_back->MoveTo(TRepairState::Dropped);
  run_->FellBack.clear();
  for (const auto& repair : run_->Pipeline->DropRepairs()) {
    if (repair->Download) EndDownload(*repair);
    repair->MoveTo(TRepairState::Dropped);
    // A whole delta is of no use once its file has moved on; its partial file stays.
    if (!ArchiveStays(repair->Delta.has_value())) RemoveFile(repair->Archive);
  }
}

// A running game may hold the file: the player is asked to close it. Without a game
// program there is nothing that could hold the file; the process scan is skipped then (it
// looks at every process of the system).
TUpdateEngine::TPhase TUpdateEngine::WaitUntilGameEnds(TFileRepair& repair) {
  while (!options_.RunProgram.empty() && FindProcessByPath(run_->GamePath) != 0) {
    if (host_.AskRetryCancel(FormatText(Text(TText::CloseGame), {FileNameOnly(run_->GamePath)}),
                             0) == TRetryAnswer::Cancel) {
      repair.MoveTo(TRepairState::Failed);
      EndOnCancelAnswer(TEndReason::GameRunning, Text(TText::FilesNotUpdated));
      return TItemStep::EndRun;
    }
  }
  return std::nullopt;
}

// The archive's name below the home folder. Without the local cache archives lie beside
// the files, and a listed file may bear an archive's name ("a.dat.lzma" beside "a.dat"):
// such an archive, and its partial file, take another name.
std::string TUpdateEngine::ArchiveName(const TPatchItem& item) const {
  return UnlistedName(run_->ArchivePrefix + item.ArchiveName(), "", TDownloadThread::kPartSuffix);
}

// The same for a delta of the file, which lies where its archive would.
std::string TUpdateEngine::DeltaName(const TPatchItem& item, const TDeltaItem& delta) const {
  return UnlistedName(run_->ArchivePrefix + RemoteDeltaName(item, delta), "",
                      TDownloadThread::kPartSuffix);
}

// `name` with `extension` in place of its own, or a variant ("~1", "~2" ... appended)
// that no listed file bears, nor its name with `also_suffix` appended.
std::string TUpdateEngine::UnlistedName(const std::string& name, std::string_view extension,
                                        std::string_view also_suffix) const {
  const std::string base = extension.empty() ? name : ReplaceExtension(name, extension);
  const auto listed = [&](const std::string& candidate) {
    return run_->PatchMap.GetValue(candidate) ||
           (!also_suffix.empty() && run_->PatchMap.GetValue(candidate + std::string(also_suffix)));
  };
  std::string candidate = base;
  // Each listed name can rule out one candidate at most.
  for (size_t n = 1; listed(candidate) && n <= run_->PatchMap.Count() + 1; ++n)
    candidate = base + "~" + std::to_string(n);
  return candidate;
}

// Unpacking, the longest step for most files, runs behind the loop on the spare cores:
// the archive of the next file downloads and the next files unpack while earlier ones
// are still unpacking, and a finished file is put in place once a later one has started.
// Each file is put in place as its own unpacking ends, whatever the order; everything is
// settled before the run ends in any way.
TUpdateEngine::TItemStep TUpdateEngine::SwapIn(std::unique_ptr<TFileRepair> repair) {
  const TFileItem& original = repair->Item->Original;
  const std::string& home = options_.HomeDir();
  const TSwapNames names = SwapNames(*repair);
  repair->Target = {home, names.Target};
  repair->Backup = {home, names.Backup};
  repair->Fresh = {home, names.Fresh};

  const auto fail = [&](std::vector<std::unique_ptr<TFileRepair>>& unpacked) {
    for (const auto& done : unpacked) CommitSwap(*done);
    repair->MoveTo(TRepairState::Dropped);
    EndWithBadArchive();
    return TItemStep::EndRun;
  };
  TCheckPipeline& pipeline = *run_->Pipeline;
  std::vector<std::unique_ptr<TFileRepair>> unpacked;
  // A free core, and for a delta room in the memory budget of the deltas applied at once.
  while (pipeline.Full() || pipeline.OverDeltaBudget(*repair)) {
    std::unique_ptr<TFileRepair> finished = pipeline.TakeFinished();
    if (!FinishUnpack(std::move(finished), false, unpacked)) return fail(unpacked);
  }
  // Files that differ only in their extension ("game.exe", "game.ini") share the names
  // of the new file and the backup: an earlier one is put in place first.
  const auto same_names = [&](const TFileRepair& other) {
    return EqualsNoCase(other.Fresh.Relative, repair->Fresh.Relative) ||
           EqualsNoCase(other.Backup.Relative, repair->Backup.Relative);
  };
  for (auto it = unpacked.begin(); it != unpacked.end();) {
    if (!same_names(**it)) {
      ++it;
      continue;
    }
    CommitSwap(**it);
    it = unpacked.erase(it);
  }
  while (std::unique_ptr<TFileRepair> earlier = pipeline.TakeFirst(same_names)) {
    std::vector<std::unique_ptr<TFileRepair>> done;
    if (!FinishUnpack(std::move(earlier), true, done)) return fail(unpacked);
    for (const auto& one : done) CommitSwap(*one);
  }

  EnsureFolder(repair->Target.Sibling(std::string(ParentName(original.FileName))));
  // A backup left by an interrupted earlier swap would block the rename below; while the
  // file itself is there, the backup is of no use.
  const bool replaces = IsThere(repair->Target);
  if (replaces && IsThere(repair->Backup)) RemoveFile(repair->Backup);
  // One write of the journal notes this swap and the next ones, whose archives are on
  // their way.
  run_->Journal->Begin(
      names, [&] { return ComingSwaps(*repair->Item); }, replaces);
  // A file not there yet has nothing to move aside (a name that appears meanwhile is
  // never replaced: the new file's rename refuses it).
  const bool moved_aside = replaces && RenameFileNoReplace(repair->Target, repair->Backup);
  RemoveFile(repair->Fresh);
  std::unique_ptr<TUnpackHeadStart> head_start = TakeHeadStart(*repair);
  repair->Unpack = std::make_unique<TDecompressThread>(repair->Archive, repair->Fresh, dispatcher_);
  repair->Unpack->HeadStart = std::move(head_start);
  // A delta is applied to the old file, which waits under the backup name meanwhile.
  if (repair->Delta) {
    repair->Unpack->Base = repair->Backup;
    repair->Unpack->Form = repair->Delta->Form;
  }
  // The unpacked file must be the listed one before it replaces anything.
  repair->Unpack->ExpectedSize = original.Size;
  repair->Unpack->ExpectedChecksum = original.Checksum;
  // A signed list's strong hash: a CRC-32 can be forged to match in microseconds.
  if (run_->ListTerms) repair->Unpack->ExpectedHash = repair->Item->StrongHash;
  // A gate of its own: the loop shows what the unpacking does only once it waits for it.
  repair->Gate = std::make_unique<TProgressGate>(reporter_);
  repair->Unpack->OnProgress = repair->Gate->Callback();
  // An old file waits under the backup name until the new one has replaced it: the new
  // one is on the disk before its name changes, flushed on the worker's core while the
  // loop goes on. A new file that replaces nothing has nothing to lose by a power cut; it
  // is on the disk before the stored list vouches for its size and date
  // (MakeNewFilesDurable).
  repair->Unpack->FlushToDisk = moved_aside;
  if (!moved_aside) run_->Unflushed.push_back(&repair->Item->Original);
  repair->MoveTo(TRepairState::Unpacking);
  pipeline.StartUnpack(std::move(repair));

  for (const auto& done : unpacked) CommitSwap(*done);
  return TItemStep::Next;
}

// The names a repair's swap goes through.
TSwapNames TUpdateEngine::SwapNames(const TFileRepair& repair) const {
  const std::string& name = repair.Item->Original.FileName;
  return {name, UnlistedName(name, kBackupExtension), UnlistedName(name, kFreshExtension),
          repair.Archive.Relative, ArchiveStays(repair.Delta.has_value())};
}

// The swaps that may come after `beginning`'s: those of the files after it in the loop's
// order, whatever the loop has found of them so far (noting one that never comes costs a
// recovery nothing), each as a whole archive would swap it in. They depend on the list
// alone, so a run writes the journal as often whatever its timing. A file whose swap
// names another listed file's may share (one of the same name but its extension) is
// never noted ahead: it is noted when its own swap begins, once the other's has ended.
std::vector<TSwapNames> TUpdateEngine::ComingSwaps(const TPatchItem& beginning) {
  if (run_->SwapStems.empty()) {
    for (auto it = run_->PatchMap.GetIterator(); const TPatchItem* item = it.Value(); it.Next())
      ++run_->SwapStems[AsciiLowerCopy(StripExtension(item->Original.FileName))];
  }
  std::vector<TSwapNames> coming;
  for (const TPatchItem* item : run_->Pipeline->FilesAfter(beginning)) {
    if (coming.size() >= TSwapJournal::kLinesAWrite) break;
    const std::string& name = item->Original.FileName;
    if (run_->SwapStems[AsciiLowerCopy(StripExtension(name))] > 1) continue;
    coming.push_back({name, UnlistedName(name, kBackupExtension),
                      UnlistedName(name, kFreshExtension), ArchiveName(*item),
                      ArchiveStays(false)});
  }
  return coming;
}

// The stored list vouches for the sizes and dates of the files it names: the new files
// put in place without a flush of their own are on the disk first, all at once (one
// flush of the file system where it can be had, else file by file).
void TUpdateEngine::MakeNewFilesDurable() {
  if (run_->Unflushed.empty()) return;
  const std::string& home = options_.HomeDir();
  if (!FlushFileSystemOf(home)) {
    for (const TFileItem* file : run_->Unflushed)
      FlushFileToDisk(TContainedPath{home, file->FileName});
  }
  run_->Unflushed.clear();
}

// Creates a folder once per run: most files share their folder with others.
void TUpdateEngine::EnsureFolder(const TContainedPath& folder) {
  const std::string full = folder.Full();
  if (run_->KnownFolders.contains(full)) return;
  if (CreateFolders(folder)) run_->KnownFolders.insert(full);
}

// Waits for a file's unpacking. A file unpacked goes to `unpacked`, to be put in place;
// one whose delta did not give it has its old file back and waits, fallen back, to be
// fetched again whole. False when an archive did not give the listed file: its old file
// is back under its name, and the run ends. `announce` shows the file on the status line
// while the wait lasts; a run that is ending keeps its own text.
bool TUpdateEngine::FinishUnpack(std::unique_ptr<TFileRepair> repair, bool announce,
                                 std::vector<std::unique_ptr<TFileRepair>>& unpacked) {
  if (announce && !repair->Unpack->DoneEvent.IsSet())
    host_.SetStatus(FormatText(repair->Delta ? Text(TText::Patching) : Text(TText::Unpacking),
                               {repair->Display}));
  repair->Gate->Open();
  repair->Unpack->WaitProcessingMessages();
  const bool failed = repair->Unpack->Fault != TUnpackFault::None;
  const TFileFailure file_failure = repair->Unpack->FileFailure;
  const bool archive_at_fault = repair->Unpack->Fault != TUnpackFault::FileFailed;
  repair->Unpack.reset();
  if (!failed) {
    repair->MoveTo(TRepairState::Unpacked);
    unpacked.push_back(std::move(repair));
    return true;
  }
  RemoveFile(repair->Fresh);
  RenameFileNoReplace(repair->Backup, repair->Target);
  // Kept, an archive that did not give the file would pass its checksum again next time
  // and fail the same way; one that could not be unpacked for the disk's sake (full,
  // refused) is good, and the next run takes it.
  if (archive_at_fault || repair->Delta) RemoveFile(repair->Archive);
  run_->Journal->End(repair->Target.Relative);
  if (repair->Delta) {
    // Silently, the whole archive instead: the player never sees a delta fail.
    FallBack(*repair);
    run_->FellBack.push_back(std::move(repair));
    return true;
  }
  repair->MoveTo(TRepairState::Failed);
  if (run_->BadArchive.empty()) {
    run_->BadArchive = repair->Item->Original.FileName;
    run_->BadArchiveCause = FileCause(file_failure, repair->Fresh.Full(), options_.Language);
    run_->BadArchiveReason = archive_at_fault ? TEndReason::BadArchive : FileReason(file_failure);
  }
  return false;
}

// Puts an unpacked file in place and records its date.
void TUpdateEngine::CommitSwap(TFileRepair& repair) {
  TFileItem& original = repair.Item->Original;
  if (!RenameFileNoReplace(repair.Fresh, repair.Target)) {
    // The old file is still in place (or back there): its date must not be recorded as
    // the new one's, and the new file does not stay beside it.
    RemoveFile(repair.Fresh);
    if (GetFileSize64(repair.Target.Full()) < 0) RenameFileNoReplace(repair.Backup, repair.Target);
    run_->Journal->End(repair.Target.Relative);
    repair.MoveTo(TRepairState::NotUpdated);
    run_->NotUpdated.push_back(original.FileName);
    return;
  }
  repair.MoveTo(TRepairState::Committed);
  CountRepair(repair);
  host_.SetRunProgress(RunProgress());
  run_->DiskGrown += repair.Growth;
  // Archives stay only in the local cache; without one (no usable uid either) they would
  // pile up beside the files. A delta is of no use once its base has gone.
  if (!ArchiveStays(repair.Delta.has_value())) RemoveFile(repair.Archive);
  RemoveFile(repair.Backup);
  run_->Journal->End(repair.Target.Relative);
  original.FileDate = LookAtFile(repair.Target).DosDate;
  if (!options_.IsHardChecked(original.FileName)) run_->Changed = true;
}

// A file put in place, for the run's transfer totals.
void TUpdateEngine::CountRepair(const TFileRepair& repair) {
  TTransferTotals& totals = run_->Transfer;
  ++totals.Repaired;
  if (repair.Delta) ++totals.Patched;
  const int64_t listed = repair.Item->Size;
  totals.FullArchives += listed > 0 ? listed
                         : repair.Delta
                             ? 0
                             : std::max<int64_t>(0, GetFileSize64(repair.Archive.Full()));
}

bool TUpdateEngine::SettlePendingSwaps(bool announce) {
  if (!run_ || !run_->Pipeline) return true;
  DropPendingRepairs();
  const bool all_unpacked = SettleUnpackings(announce);
  // What fell back while settling is of no use now: the run ends.
  DropPendingRepairs();
  // Every swap has ended: the journal notes none any more.
  if (run_->Journal) run_->Journal->Settle();
  return all_unpacked;
}

bool TUpdateEngine::SettleUnpackings(bool announce) {
  bool all_unpacked = true;
  while (std::unique_ptr<TFileRepair> repair = run_->Pipeline->TakeOldest()) {
    std::vector<std::unique_ptr<TFileRepair>> unpacked;
    if (!FinishUnpack(std::move(repair), announce, unpacked)) all_unpacked = false;
    for (const auto& done : unpacked) CommitSwap(*done);
  }
  return all_unpacked;
}

// An archive that did not give the listed file ends the run: the file's old version is
// back, the archive is gone, and the next run fetches it again.
bool TUpdateEngine::EndWithBadArchive() {
  return EndFailed(run_->BadArchiveReason,
                   run_->BadArchive.empty()
                       ? std::string(Text(TText::CheckCancelledByError))
                       : WithCause(FormatText(Text(TText::PatchCheckError), {run_->BadArchive}),
                                   run_->BadArchiveCause));
}

}  // namespace quor
