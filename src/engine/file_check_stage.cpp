// The check-and-repair loop: every listed file is verified (or taken as intact when its
// size and date match the recorded ones), and a file that differs is restored from its
// archive, swapped in through a backup name.

#include <algorithm>
#include <optional>
#include <vector>

#include "codec/zstd_delta.h"
#include "engine/failure_text.h"
#include "engine/file_names.h"
#include "engine/messages.h"
#include "engine/run_state.h"
#include "engine/update_engine.h"
#include "shell/file_error.h"
#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/text_utils.h"
#include "workers/checksum_thread.h"
#include "workers/decompress_thread.h"
#include "workers/download_thread.h"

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

// The status while a repair's download runs: a delta's or the whole archive's.
std::string DownloadingStatus(const TPendingRepair& repair) {
  return FormatText(repair.Delta ? kTextDownloadingDelta : kTextDownloading, {repair.Display});
}

}  // namespace

bool TUpdateEngine::CheckFiles() {
  ResetProgress();
  host_.SetStatus(kTextCheckingFiles);
  host_.ProcessPendingMessages();
  // Decided once, so that a run that crosses the due time checks alike throughout.
  const bool full_check = ForceFullCheck || options_.IsFullCheckDue();
  TCheckPipeline::TSetup setup;
  setup.Items = &run_->PatchMap;
  setup.Home = options_.HomeDir();
  setup.FullCheck = full_check;
  setup.IsSoftChecked = [this](const std::string& name) { return options_.IsSoftChecked(name); };
  setup.Connections =
      static_cast<size_t>(Connections > 0 ? std::min(Connections, TOptions::kMaxConnections)
                                          : options_.ConnectionsToUse());
  run_->Session->SetMaxConnections(setup.Connections);
  run_->Pipeline = std::make_unique<TCheckPipeline>(
      setup, cancel_event_, reporter_, dispatcher_, [this](const std::string& display) {
        host_.SetStatus(FormatText(kTextUnpacking, {display}));
      });

  auto it = run_->PatchMap.GetIterator();
  bool left = false;
  while (TPatchItem* item = it.Value()) {
    if (cancelled_) break;
    TItemStep step = CheckItem(*item, full_check);
    if (step == TItemStep::Next) step = AdvanceRepairs(false);
    if (step == TItemStep::Next) step = QueueRefetches();
    if (step == TItemStep::EndRun) return false;
    if (step == TItemStep::LeaveLoop) {
      left = true;
      break;
    }
    if (step == TItemStep::Repeat) continue;
    StepTotalProgress();
    it.Next();
  }
  // The files whose archives are still on their way are put in place in list order; the
  // files whose deltas failed on the way come again as whole archives.
  while (!left && !cancelled_) {
    TItemStep step = AdvanceRepairs(true);
    if (step == TItemStep::Next && !SettleUnpackings(true)) return EndWithBadArchive();
    if (step == TItemStep::Next && run_->Refetch.empty()) break;
    if (step == TItemStep::Next) step = QueueRefetches();
    if (step == TItemStep::EndRun) return false;
    if (step == TItemStep::LeaveLoop) break;
  }
  if (!SettlePendingSwaps()) return EndWithBadArchive();
  return true;
}

// The files whose deltas did not give them are fetched again, as whole archives.
TUpdateEngine::TItemStep TUpdateEngine::QueueRefetches() {
  while (!run_->Refetch.empty()) {
    TPatchItem* item = run_->Refetch.back();
    run_->Refetch.pop_back();
    const TItemStep step = QueueRepair(*item, std::nullopt);
    if (step != TItemStep::Next) return step;
  }
  return TItemStep::Next;
}

// Takes back repairs in list order: each one that needs no waiting, and while the
// downloads are at their limit, the next ones as they come (a free connection is better
// used for the next file found different, and so is the wait for a free core); with
// `all`, every repair, waiting for each.
TUpdateEngine::TItemStep TUpdateEngine::AdvanceRepairs(bool all) {
  TCheckPipeline& pipeline = *run_->Pipeline;
  while (pipeline.HasRepairs()) {
    if (cancelled_) return TItemStep::LeaveLoop;
    if (!all && !pipeline.OldestRepairTakesNoWait()) {
      if (!pipeline.RepairsFull()) break;
      if (!pipeline.OldestRepairReady())
        host_.SetStatus(DownloadingStatus(pipeline.OldestRepair()));
      pipeline.WaitForProgress();
      continue;
    }
    const std::unique_ptr<TPendingRepair> repair = pipeline.TakeOldestRepair();
    const TItemStep step = FinishRepair(*repair);
    if (step != TItemStep::Next) return step;
  }
  return TItemStep::Next;
}

// One listed file: is the installed one the listed one (by its size and date, or by its
// checksum)? If not, its archive is fetched and checked, the game must not be running, and
// the file is unpacked and swapped in behind the loop.
TUpdateEngine::TItemStep TUpdateEngine::CheckItem(TPatchItem& item, bool full_check) {
  TFileItem& original = item.Original;
  if (full_check || options_.IsHardChecked(original.FileName)) original.FileDate = 0;

  // A missing file differs whatever the listed checksum (an empty file's is 0).
  uint32_t local_checksum = ~original.Checksum;
  TFileSizeAndDate look;
  if (const TPhase step = ReadLocalChecksum(item, look, local_checksum)) return *step;
  if (local_checksum == original.Checksum) {
    RecordIntactDate(original, look.DosDate);
    return TItemStep::Next;
  }

  // A file whose way runs through a link or junction is not written: it stays as it is
  // and the run says so at its end.
  if (RunsThroughLink({options_.HomeDir(), original.FileName})) return NotUpdated(original);
  return QueueRepair(item, UsableDelta(item, look, local_checksum));
}

// The listed delta that turns the installed file into the listed one: the installed file
// was read (its checksum is its own) and is the delta's base, base and result fit the
// decoder's memory, and no delta of the file failed in this run. Whatever it gives is
// checked like an archive's result, so a wrong choice costs only the download.
std::optional<TDeltaItem> TUpdateEngine::UsableDelta(const TPatchItem& item,
                                                     const TFileSizeAndDate& look,
                                                     uint32_t local_checksum) const {
  if (!DeltasAllowed || !options_.UseDeltas || look.Size < 0 || look.Size > kDefaultDeltaMaxBytes ||
      item.Original.Size > kDefaultDeltaMaxBytes || run_->NoDelta.contains(&item))
    return std::nullopt;
  for (const TDeltaItem& delta : item.Deltas) {
    if (delta.Base == local_checksum) return delta;
  }
  return std::nullopt;
}

// The installed file's checksum and date. A file whose size and date are the recorded
// ones, and a soft-checked file that exists, count as intact without being read; a
// missing file, a folder in its place, or anything that is not a plain file (a link, a
// pipe) counts as different: nothing is read through those, they are replaced.
TUpdateEngine::TPhase TUpdateEngine::ReadLocalChecksum(TPatchItem& item, TFileSizeAndDate& look,
                                                       uint32_t& checksum) {
  const TFileItem& original = item.Original;
  look = run_->Pipeline->Look(item);
  if (look.Size < 0) return std::nullopt;
  if ((look.Size == original.Size && look.DosDate == original.FileDate) ||
      options_.IsSoftChecked(original.FileName)) {
    checksum = original.Checksum;
    return std::nullopt;
  }
  host_.SetStatus(FormatText(kTextChecking, {DisplayName(original.FileName)}));
  const TLocalChecksum read = run_->Pipeline->Checksum(item, look);
  checksum = read.Checksum;
  if (cancelled_) return TItemStep::LeaveLoop;
  switch (read.Failure.Kind) {
    case TFileFault::None:
      return std::nullopt;
    case TFileFault::UnsafePath:
      return NotUpdated(original);
    case TFileFault::Failed:
    case TFileFault::Other:
      break;
  }
  if (host_.AskRetryCancel(FormatText(kTextCheckError, {original.FileName, read.Failure.Code}),
                           0) != TRetryAnswer::Cancel)
    return TItemStep::Repeat;
  EndRun(TRunEnd::Failed, kTextCheckCancelledByError);
  return TItemStep::EndRun;
}

// An intact file whose date differs from the recorded one has it recorded, so the next
// run takes it as intact by its look.
void TUpdateEngine::RecordIntactDate(TFileItem& original, int32_t local_date) {
  if (original.FileDate == local_date) return;
  original.FileDate = local_date;
  if (!options_.IsHardChecked(original.FileName)) run_->Changed = true;
}

// The file's archive, or the delta from the installed file, fetched beside the loop while
// the loop goes on. An archive already at hand (in the local cache) beats any download,
// a delta's too.
TUpdateEngine::TItemStep TUpdateEngine::QueueRepair(TPatchItem& item,
                                                    std::optional<TDeltaItem> delta) {
  const std::string& home = options_.HomeDir();
  // Nor is an archive fetched through a link: the file then stays as it is.
  const TContainedPath archive{home, ArchiveName(item)};
  if (RunsThroughLink(archive)) return NotUpdated(item.Original);
  auto repair = std::make_unique<TPendingRepair>();
  repair->Item = &item;
  repair->Archive = archive;
  repair->Display = DisplayName(item.Original.FileName);
  repair->Gate = std::make_unique<TProgressGate>(reporter_);
  if (delta && !FileExists(archive.Full())) {
    const TContainedPath delta_path{home, DeltaName(item, *delta)};
    if (!RunsThroughLink(delta_path)) {
      repair->Delta = delta;
      repair->Archive = delta_path;
    }
  }
  if (const TPhase step = PrepareArchive(*repair)) return *step;
  run_->Pipeline->QueueRepair(std::move(repair));
  return TItemStep::Next;
}

// The repair's archive (or delta): one already there that passes its checksum, or else a
// download set up, continuing a partial file this updater left.
TUpdateEngine::TPhase TUpdateEngine::PrepareArchive(TPendingRepair& repair) {
  const TContainedPath& archive = repair.Archive;
  if (FileExists(archive.Full())) {
    {
      TChecksumThread checksum(archive, dispatcher_);
      checksum.CancelEvent = &cancel_event_;
      checksum.WaitProcessingMessages();
      repair.ArchiveChecksum = checksum.Checksum;
    }
    if (cancelled_) return TItemStep::LeaveLoop;
    if (repair.ArchiveChecksum != ExpectedChecksum(repair)) RemoveFile(archive);
  }
  if (!FileExists(archive.Full())) {
    EnsureFolder(archive.Sibling(std::string(ParentName(archive.Relative))));
    PrepareDownload(repair);
  }
  return std::nullopt;
}

// A delta that could not be had or did not check: the whole archive instead, from the
// first source, silently; no delta is tried for the file again in this run.
TUpdateEngine::TPhase TUpdateEngine::FallBackToArchive(TPendingRepair& repair) {
  run_->NoDelta.insert(repair.Item);
  repair.Delta.reset();
  repair.Archive = {options_.HomeDir(), ArchiveName(*repair.Item)};
  repair.Source = 0;
  repair.Download.reset();
  if (const TPhase step = PrepareArchive(repair)) return step;
  if (repair.Download) repair.Download->Start();
  return std::nullopt;
}

// Sets up the download of a repair's archive from its source; the pipeline starts it.
void TUpdateEngine::PrepareDownload(TPendingRepair& repair) {
  const TPatchItem& item = *repair.Item;
  const std::string part = repair.Archive.Relative + TDownloadThread::kPartSuffix;
  const std::optional<TPartRecord> resume = run_->PartRecords->Find(part, ExpectedChecksum(repair));
  const std::string remote =
      repair.Delta ? DeltaFileName(item.Original.FileName, repair.Delta->Base) : item.FileName;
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
  repair.Download->Session = run_->Session.get();
}

// Waits for a repair's download and records what it left.
TDownloadResult TUpdateEngine::EndDownload(TPendingRepair& repair) {
  repair.Gate->Open();
  repair.Download->WaitProcessingMessages();
  // The partial file left for a later attempt is recorded, so that only it is trusted.
  run_->PartRecords->Set(repair.Archive.Relative + TDownloadThread::kPartSuffix,
                         ExpectedChecksum(repair), repair.Download->PartLeft);
  run_->Transfer.Downloaded +=
      std::max<int64_t>(0, repair.Download->Written - repair.Download->StartOffset);
  const TDownloadResult result = repair.Download->Result;
  repair.LastFailure = repair.Download->Failure;
  repair.ArchiveChecksum = repair.Download->Checksum;
  repair.Download.reset();
  return result;
}

// A repair taken back by the loop: its archive must have arrived (from a mirror if the
// first source failed; the player decides when every source did) and match the list;
// then the game must not be running, and the file is unpacked and swapped in.
TUpdateEngine::TItemStep TUpdateEngine::FinishRepair(TPendingRepair& repair) {
  const TPatchItem& item = *repair.Item;
  const TFileItem& original = item.Original;
  for (;;) {
    host_.SetStatus(DownloadingStatus(repair));
    while (repair.Download) {
      const TDownloadResult result = EndDownload(repair);
      if (cancelled_) return LeaveRepair(repair);
      if (result == TDownloadResult::Done) break;
      if (repair.Delta) {
        if (const TPhase step = FallBackToArchive(repair)) return *step;
        host_.SetStatus(DownloadingStatus(repair));
        continue;
      }
      if (repair.Source + 1 < run_->ArchiveBases.size()) {
        ++repair.Source;
      } else {
        if (host_.AskRetryCancel(
                WithSecurityReason(FormatText(kTextDownloadError, {original.FileName}),
                                   repair.LastFailure),
                kDownloadRetryTimeoutMs) == TRetryAnswer::Cancel) {
          EndRun(TRunEnd::Failed, kTextCheckCancelledByError);
          return TItemStep::EndRun;
        }
        repair.Source = 0;
        host_.SetStatus(DownloadingStatus(repair));
      }
      PrepareDownload(repair);
      repair.Download->Start();
    }
    if (repair.ArchiveChecksum == ExpectedChecksum(repair)) break;
    RemoveFile(repair.Archive);
    if (!repair.Delta) {
      host_.SetStatus(FormatText(kTextUnpacking, {repair.Display}));
      EndRun(TRunEnd::Failed, FormatText(kTextPatchCheckError, {original.FileName}));
      return TItemStep::EndRun;
    }
    if (const TPhase step = FallBackToArchive(repair)) return *step;
  }

  host_.SetStatus(FormatText(repair.Delta ? kTextPatching : kTextUnpacking, {repair.Display}));
  if (const TPhase step = WaitUntilGameEnds()) return *step;
  return SwapIn(*repair.Item, repair.Archive, repair.Delta.has_value());
}

// Whether a whole archive stays once its file no longer needs it: only in the local cache,
// and never a delta, which is of no use once its base has gone.
bool TUpdateEngine::ArchiveStays(bool is_delta) const {
  return !run_->ArchivePrefix.empty() && !is_delta;
}

// A repair the loop leaves on a cancel, its download just ended: a whole archive goes
// unless the local cache keeps it, as for the repairs it never took back (a partial one
// stays, recorded).
TUpdateEngine::TItemStep TUpdateEngine::LeaveRepair(const TPendingRepair& repair) {
  if (!ArchiveStays(repair.Delta.has_value())) RemoveFile(repair.Archive);
  return TItemStep::LeaveLoop;
}

// Repairs the loop did not take back (a cancel, a failure): their downloads stop, and a
// partial archive is recorded for the next run to continue. A whole archive stays only in
// the local cache; beside the files it would be clutter.
void TUpdateEngine::DropPendingRepairs() {
  if (!run_ || !run_->Pipeline) return;
  for (const auto& repair : run_->Pipeline->DropRepairs()) {
    if (repair->Download) EndDownload(*repair);
    // A whole delta is of no use once its file has moved on; its partial file stays.
    if (!ArchiveStays(repair->Delta.has_value())) RemoveFile(repair->Archive);
  }
}

// A running game may hold the file: the player is asked to close it. Without a game
// program there is nothing that could hold the file; the process scan is skipped then (it
// looks at every process of the system).
TUpdateEngine::TPhase TUpdateEngine::WaitUntilGameEnds() {
  while (!options_.RunProgram.empty() && FindProcessByPath(run_->GamePath) != 0) {
    if (host_.AskRetryCancel(FormatText(kTextCloseGame, {FileNameOnly(run_->GamePath)}), 0) ==
        TRetryAnswer::Cancel) {
      EndRun(TRunEnd::Failed, kTextFilesNotUpdated);
      return TItemStep::EndRun;
    }
  }
  return std::nullopt;
}

TUpdateEngine::TItemStep TUpdateEngine::NotUpdated(const TFileItem& original) {
  run_->NotUpdated.push_back(original.FileName);
  return TItemStep::Next;
}

// The archive's name below the home folder. Without the local cache archives lie beside
// the files, and a listed file may bear an archive's name ("a.dat.lzma" beside "a.dat"):
// such an archive, and its partial file, take another name.
std::string TUpdateEngine::ArchiveName(const TPatchItem& item) const {
  return UnlistedName(run_->ArchivePrefix + item.FileName, "", TDownloadThread::kPartSuffix);
}

// The same for a delta of the file, which lies where its archive would.
std::string TUpdateEngine::DeltaName(const TPatchItem& item, const TDeltaItem& delta) const {
  return UnlistedName(run_->ArchivePrefix + DeltaFileName(item.Original.FileName, delta.Base), "",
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
// are still unpacking, and a finished file is flushed and put in place once a later one
// has started. Each file is put in place as its own unpacking ends, whatever the order;
// everything is settled before the run ends in any way.
TUpdateEngine::TItemStep TUpdateEngine::SwapIn(TPatchItem& item, const TContainedPath& archive,
                                               bool from_delta) {
  TFileItem& original = item.Original;
  const std::string& home = options_.HomeDir();
  auto swap = std::make_unique<TPendingSwap>();
  swap->Item = &item;
  swap->Target = {home, original.FileName};
  swap->Backup = {home, UnlistedName(original.FileName, ".quorbak")};
  swap->Fresh = {home, UnlistedName(original.FileName, ".quornew")};
  swap->Archive = archive;
  swap->FromDelta = from_delta;
  swap->Display = DisplayName(original.FileName);

  const auto fail = [&](std::vector<std::unique_ptr<TPendingSwap>>& unpacked) {
    for (const auto& done : unpacked) CommitSwap(*done);
    EndWithBadArchive();
    return TItemStep::EndRun;
  };
  TCheckPipeline& pipeline = *run_->Pipeline;
  std::vector<std::unique_ptr<TPendingSwap>> unpacked;
  while (pipeline.Full()) {
    std::unique_ptr<TPendingSwap> finished = pipeline.TakeFinished();
    if (!FinishUnpack(*finished, false)) return fail(unpacked);
    unpacked.push_back(std::move(finished));
  }
  // Files that differ only in their extension ("game.exe", "game.ini") share the names
  // of the new file and the backup: an earlier one is put in place first.
  const auto same_names = [&](const TPendingSwap& other) {
    return EqualsNoCase(other.Fresh.Relative, swap->Fresh.Relative) ||
           EqualsNoCase(other.Backup.Relative, swap->Backup.Relative);
  };
  for (auto it = unpacked.begin(); it != unpacked.end();) {
    if (!same_names(**it)) {
      ++it;
      continue;
    }
    CommitSwap(**it);
    it = unpacked.erase(it);
  }
  while (const std::unique_ptr<TPendingSwap> earlier = pipeline.TakeFirst(same_names)) {
    if (!FinishUnpack(*earlier, true)) return fail(unpacked);
    CommitSwap(*earlier);
  }

  EnsureFolder(swap->Target.Sibling(std::string(ParentName(original.FileName))));
  // A backup left by an interrupted earlier swap would block the rename below; while the
  // file itself is there, the backup is of no use.
  if (FileExists(swap->Target.Full()) && FileExists(swap->Backup.Full())) RemoveFile(swap->Backup);
  run_->Journal->Begin({swap->Target.Relative, swap->Backup.Relative, swap->Fresh.Relative,
                        swap->Archive.Relative, !run_->ArchivePrefix.empty()});
  RenameFileNoReplace(swap->Target, swap->Backup);  // fails for a file that is not there yet
  RemoveFile(swap->Fresh);
  swap->Gate = std::make_unique<TProgressGate>(reporter_);
  swap->Unpack = std::make_unique<TDecompressThread>(swap->Archive, swap->Fresh, dispatcher_);
  // A delta is applied to the old file, which waits under the backup name meanwhile.
  if (from_delta) swap->Unpack->Base = swap->Backup;
  // The unpacked file must be the listed one before it replaces anything.
  swap->Unpack->ExpectedSize = original.Size;
  swap->Unpack->ExpectedChecksum = original.Checksum;
  // A signed list's strong hash: a CRC-32 can be forged to match in microseconds.
  if (run_->ListTerms) swap->Unpack->ExpectedHash = item.StrongHash;
  swap->Unpack->OnProgress = swap->Gate->Callback();
  // On the worker's core: the loop, which only renames it into place, goes on meanwhile.
  swap->Unpack->FlushToDisk = true;
  pipeline.StartUnpack(std::move(swap));

  for (const auto& done : unpacked) CommitSwap(*done);
  return TItemStep::Next;
}

// Creates a folder once per run: most files share their folder with others.
void TUpdateEngine::EnsureFolder(const TContainedPath& folder) {
  const std::string full = folder.Full();
  if (run_->KnownFolders.contains(full)) return;
  if (CreateFolders(folder)) run_->KnownFolders.insert(full);
}

// Waits for a file's unpacking. False when it failed; the old file is then back under its
// name. `announce` shows the file on the status line while the wait lasts; a run that is
// ending keeps its own text.
bool TUpdateEngine::FinishUnpack(TPendingSwap& swap, bool announce) {
  if (announce && !swap.Unpack->DoneEvent.IsSet())
    host_.SetStatus(FormatText(swap.FromDelta ? kTextPatching : kTextUnpacking, {swap.Display}));
  swap.Gate->Open();
  swap.Unpack->WaitProcessingMessages();
  const bool failed = swap.Unpack->Fault != TUnpackFault::None;
  swap.Unpack.reset();
  if (failed) {
    RemoveFile(swap.Fresh);
    RenameFileNoReplace(swap.Backup, swap.Target);
    // Kept, the archive would pass its checksum again next time and fail the same way.
    RemoveFile(swap.Archive);
    run_->Journal->End(swap.Target.Relative);
    if (swap.FromDelta) {
      // Silently, the whole archive instead: the player never sees a delta fail.
      run_->NoDelta.insert(swap.Item);
      run_->Refetch.push_back(swap.Item);
      swap.FellBack = true;
      return true;
    }
    if (run_->BadArchive.empty()) run_->BadArchive = swap.Item->Original.FileName;
  }
  return !failed;
}

// Puts an unpacked file in place and records its date.
void TUpdateEngine::CommitSwap(TPendingSwap& swap) {
  if (swap.FellBack) return;
  TFileItem& original = swap.Item->Original;
  if (!RenameFileNoReplace(swap.Fresh, swap.Target)) {
    // The old file is still in place (or back there): its date must not be recorded as
    // the new one's, and the new file does not stay beside it.
    RemoveFile(swap.Fresh);
    if (GetFileSize64(swap.Target.Full()) < 0) RenameFileNoReplace(swap.Backup, swap.Target);
    run_->Journal->End(swap.Target.Relative);
    run_->NotUpdated.push_back(original.FileName);
    return;
  }
  CountRepair(swap);
  // Archives stay only in the local cache; without one (no usable uid either) they would
  // pile up beside the files. A delta is of no use once its base has gone.
  if (!ArchiveStays(swap.FromDelta)) RemoveFile(swap.Archive);
  RemoveFile(swap.Backup);
  run_->Journal->End(swap.Target.Relative);
  original.FileDate = GetFileSizeAndDosDate(swap.Target.Full()).DosDate;
  if (!options_.IsHardChecked(original.FileName)) run_->Changed = true;
}

// A file put in place, for the run's transfer totals.
void TUpdateEngine::CountRepair(const TPendingSwap& swap) {
  TTransferTotals& totals = run_->Transfer;
  ++totals.Repaired;
  if (swap.FromDelta) ++totals.Patched;
  const int64_t listed = swap.Item->Size;
  totals.FullArchives += listed > 0 ? listed
                         : swap.FromDelta
                             ? 0
                             : std::max<int64_t>(0, GetFileSize64(swap.Archive.Full()));
}

// The CRC-32 the repair's archive (or delta) must have.
uint32_t TUpdateEngine::ExpectedChecksum(const TPendingRepair& repair) {
  return repair.Delta ? repair.Delta->Checksum : repair.Item->Checksum;
}

bool TUpdateEngine::SettlePendingSwaps(bool announce) {
  if (!run_ || !run_->Pipeline) return true;
  DropPendingRepairs();
  return SettleUnpackings(announce);
}

bool TUpdateEngine::SettleUnpackings(bool announce) {
  bool all_unpacked = true;
  while (const std::unique_ptr<TPendingSwap> swap = run_->Pipeline->TakeOldest()) {
    if (FinishUnpack(*swap, announce)) {
      CommitSwap(*swap);
    } else {
      all_unpacked = false;
    }
  }
  return all_unpacked;
}

// An archive that did not give the listed file ends the run: the file's old version is
// back, the archive is gone, and the next run fetches it again.
bool TUpdateEngine::EndWithBadArchive() {
  return EndRun(TRunEnd::Failed, run_->BadArchive.empty()
                                     ? std::string(kTextCheckCancelledByError)
                                     : FormatText(kTextPatchCheckError, {run_->BadArchive}));
}

}  // namespace quor
