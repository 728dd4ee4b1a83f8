// The check-and-repair loop: every listed file is verified (or taken as intact when its
// size and date match the recorded ones), and a file that differs is restored from its
// archive, swapped in through a backup name.

#include <algorithm>
#include <thread>
#include <vector>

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

std::string Format(const char* pattern, const std::string& text) {
  std::string out;
  const std::string_view view(pattern);
  const size_t at = view.find("%s");
  out.append(view.substr(0, at));
  out += text;
  if (at != std::string_view::npos) out.append(view.substr(at + 2));
  return out;
}

// The system error code behind a worker's failure, for the message; 0 when none is known.
int ErrorCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TFileError& file_error) {
    return file_error.Code();
  } catch (...) {
    return 0;
  }
}

// Sets one event when any of the watched ones is set.
class TEventRelay final : public TEventWatcher {
 public:
  explicit TEventRelay(TEvent& target) : target_(target) {}
  void EventSignalled() override { target_.Set(); }

 private:
  TEvent& target_;
};

std::string FileNameOnly(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Below this many files a helper thread for the looks costs more than it saves.
constexpr size_t kLooksWorthAHelper = 256;

bool IsUnsafePath(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TUnsafePathError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The folder part of a relative name ("a\b\c.dat" -> "a\b"); empty at the top.
std::string_view ParentName(std::string_view name) {
  const size_t separator = name.find_last_of("\\/");
  return separator == std::string_view::npos ? std::string_view() : name.substr(0, separator);
}

// The most bytes an archive of a file of `size` bytes may have: LZMA's expansion of data
// that does not compress is about 1.5 %; a sixteenth and 64 KiB leave room to spare.
int64_t ArchiveSizeBound(int64_t size) {
  constexpr int64_t kAllowance = (int64_t{64} << 10) + static_cast<int64_t>(kLzmaHeaderSize);
  if (size < 0 || size > (INT64_MAX - kAllowance) / 17 * 16) return INT64_MAX;
  return size + size / 16 + kAllowance;
}

}  // namespace

bool TUpdateEngine::CheckFiles() {
  ResetProgress();
  host_.SetStatus(kTextCheckingFiles);
  host_.ProcessPendingMessages();
  // Decided once, so that a run that crosses the due time checks alike throughout.
  const bool full_check = ForceFullCheck || options_.IsFullCheckDue();
  if (full_check) {
    // Every file is read: the next ones are read on the spare cores meanwhile. Files
    // that are only looked at, never read, are left out.
    std::vector<const TPatchItem*> items;
    for (auto it = run_->PatchMap.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
      if (!options_.IsSoftChecked(item->Original.FileName)) items.push_back(item);
    }
    // Two readers per core: one reads while the other opens its next file.
    const size_t readers = 2 * CoresToUse();
    run_->ReadAhead = std::make_unique<TChecksumReadAhead>(
        std::move(items), options_.HomeDir(), cancel_event_, reporter_, readers, CoresToUse());
  } else if (CoresToUse() > 1 && run_->PatchMap.Count() >= kLooksWorthAHelper) {
    // Most files are only looked at: a second core takes half of the looks.
    std::vector<const TPatchItem*> items;
    items.reserve(run_->PatchMap.Count());
    for (auto it = run_->PatchMap.GetIterator(); const TPatchItem* item = it.Value(); it.Next())
      items.push_back(item);
    run_->SizeDateAhead = std::make_unique<TSizeDateAhead>(std::move(items), options_.HomeDir());
  }
  auto it = run_->PatchMap.GetIterator();
  while (TPatchItem* item = it.Value()) {
    if (cancelled_) break;
    const TItemStep step = CheckItem(*item, full_check);
    if (step == TItemStep::EndRun) return false;
    if (step == TItemStep::LeaveLoop) break;
    if (step == TItemStep::Repeat) continue;
    StepTotalProgress();
    it.Next();
  }
  if (!SettlePendingSwaps()) {
    EndWithBadArchive();
    return false;
  }
  return true;
}

TUpdateEngine::TItemStep TUpdateEngine::CheckItem(TPatchItem& item, bool full_check) {
  TFileItem& original = item.Original;
  uint32_t local_checksum = 0;
  int32_t local_date = 0;
  if (full_check || options_.IsHardChecked(original.FileName)) original.FileDate = 0;

  const std::string& home = options_.HomeDir();
  const std::string local_path = home + original.FileName;
  // The size is -1 for a missing file, a folder in its place, or something that is not a
  // plain file (a link, a pipe): nothing is read through those, they are replaced.
  const TFileSizeAndDate look = run_->SizeDateAhead ? run_->SizeDateAhead->Take(item, local_path)
                                                    : GetFileSizeAndDosDate(local_path);
  if (look.Size >= 0) {
    local_date = look.DosDate;
    if (look.Size == original.Size && local_date == original.FileDate) {
      local_checksum = original.Checksum;  // intact without reading it
    } else if (options_.IsSoftChecked(original.FileName)) {
      local_checksum = original.Checksum;  // a soft-checked file only has to exist
    } else {
      host_.SetStatus(Format(kTextChecking, DisplayName(original.FileName)));
      const TLocalChecksum read = ReadLocalChecksum(item, {home, original.FileName}, look);
      local_checksum = read.Checksum;
      if (cancelled_) return TItemStep::LeaveLoop;
      if (read.Error && IsUnsafePath(read.Error)) return NotUpdated(original);
      if (read.Error) {
        std::string text = Format(kTextCheckError, original.FileName);
        const size_t at = text.find("%d");
        text.replace(at, 2, std::to_string(ErrorCode(read.Error)));
        if (host_.AskRetryCancel(text, 0) != TRetryAnswer::Cancel) return TItemStep::Repeat;
        host_.SetStatus(kTextCheckCancelledByError);
        FinishRun(true, TRunEnd::Failed);
        return TItemStep::EndRun;
      }
    }
  }

  if (local_checksum == original.Checksum && original.FileDate != local_date) {
    original.FileDate = local_date;
    if (!options_.IsHardChecked(original.FileName)) run_->Changed = true;
  }
  if (local_checksum == original.Checksum) return TItemStep::Next;

  // A file whose way runs through a link or junction is not written, nor is its archive
  // fetched through one: it stays as it is and the run says so at its end.
  const TContainedPath archive{home, ArchiveName(item)};
  if (RunsThroughLink({home, original.FileName}) || RunsThroughLink(archive))
    return NotUpdated(original);

  const std::string display = DisplayName(original.FileName);
  host_.SetStatus(Format(kTextDownloading, display));
  uint32_t archive_checksum = ~item.Checksum;
  if (FileExists(archive.Full())) {
    {
      TChecksumThread checksum(archive, dispatcher_);
      checksum.CancelEvent = &cancel_event_;
      checksum.WaitProcessingMessages();
      archive_checksum = checksum.Checksum;
    }
    if (cancelled_) return TItemStep::LeaveLoop;
    if (archive_checksum != item.Checksum) RemoveFile(archive);
  }
  if (archive_checksum != item.Checksum) {
    EnsureFolder(archive.Sibling(std::string(ParentName(archive.Relative))));
    const std::optional<TPartRecord> resume =
        run_->PartRecords->Find(archive.Relative + TDownloadThread::kPartSuffix, item.Checksum);
    uint8_t result;
    {
      TDownloadThread download(run_->BaseUrl + ToUrlPath(item.FileName), archive, 0, resume,
                               dispatcher_);
      download.MaxSize = ArchiveSizeBound(original.Size);
      download.CancelEvent = &cancel_event_;
      download.OnProgress = reporter_.Callback();
      download.WaitProcessingMessages();
      archive_checksum = download.Checksum;
      result = download.ResultCode;
      // The partial file left for a later attempt is recorded, so that only it is trusted.
      run_->PartRecords->Set(archive.Relative + TDownloadThread::kPartSuffix, item.Checksum,
                             download.PartLeft);
    }
    if (cancelled_) return TItemStep::LeaveLoop;
    if (result != TDownloadThread::kDone) {
      if (host_.AskRetryCancel(Format(kTextDownloadError, original.FileName),
                               kDownloadRetryTimeoutMs) != TRetryAnswer::Cancel)
        return TItemStep::Repeat;
      host_.SetStatus(kTextCheckCancelledByError);
      FinishRun(true, TRunEnd::Failed);
      return TItemStep::EndRun;
    }
  }

  host_.SetStatus(Format(kTextUnpacking, display));
  if (archive_checksum != item.Checksum) {
    host_.SetStatus(Format(kTextPatchCheckError, original.FileName));
    RemoveFile(archive);
    FinishRun(true, TRunEnd::Failed);
    return TItemStep::EndRun;
  }
  // Without a game program there is nothing that could hold the file; the process scan
  // is skipped then (it looks at every process of the system).
  while (!options_.RunProgram.empty() && FindProcessByPath(run_->GamePath) != 0) {
    if (host_.AskRetryCancel(Format(kTextCloseGame, FileNameOnly(run_->GamePath)), 0) ==
        TRetryAnswer::Cancel) {
      host_.SetStatus(kTextFilesNotUpdated);
      FinishRun(true, TRunEnd::Failed);
      return TItemStep::EndRun;
    }
  }
  return SwapIn(item, archive);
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
TUpdateEngine::TItemStep TUpdateEngine::SwapIn(TPatchItem& item, const TContainedPath& archive) {
  TFileItem& original = item.Original;
  const std::string& home = options_.HomeDir();
  auto swap = std::make_unique<TPendingSwap>();
  swap->Item = &item;
  swap->Target = {home, original.FileName};
  swap->Backup = {home, UnlistedName(original.FileName, ".quorbak")};
  swap->Fresh = {home, UnlistedName(original.FileName, ".quornew")};
  swap->Archive = archive;
  swap->Display = DisplayName(original.FileName);

  const auto fail = [&](std::vector<std::unique_ptr<TPendingSwap>>& unpacked) {
    for (const auto& done : unpacked) CommitSwap(*done);
    EndWithBadArchive();
    return TItemStep::EndRun;
  };
  std::vector<std::unique_ptr<TPendingSwap>> unpacked;
  while (run_->PendingSwaps.size() >= CoresToUse()) {
    std::unique_ptr<TPendingSwap> oldest = TakeFinishedUnpack();
    if (!FinishUnpack(*oldest, false)) return fail(unpacked);
    unpacked.push_back(std::move(oldest));
  }
  // Files that differ only in their extension ("game.exe", "game.ini") share the names
  // of the new file and the backup: an earlier one is put in place first.
  const auto same_names = [&](const std::unique_ptr<TPendingSwap>& other) {
    return EqualsNoCase(other->Fresh.Relative, swap->Fresh.Relative) ||
           EqualsNoCase(other->Backup.Relative, swap->Backup.Relative);
  };
  for (auto it = unpacked.begin(); it != unpacked.end();) {
    if (!same_names(*it)) {
      ++it;
      continue;
    }
    CommitSwap(**it);
    it = unpacked.erase(it);
  }
  for (auto it = run_->PendingSwaps.begin(); it != run_->PendingSwaps.end();) {
    if (!same_names(*it)) {
      ++it;
      continue;
    }
    const std::unique_ptr<TPendingSwap> earlier = std::move(*it);
    it = run_->PendingSwaps.erase(it);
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
  // The unpacked file must be the listed one before it replaces anything.
  swap->Unpack->ExpectedSize = original.Size;
  swap->Unpack->ExpectedChecksum = original.Checksum;
  swap->Unpack->OnProgress = swap->Gate->Callback();
  swap->Unpack->Start();
  run_->PendingSwaps.push_back(std::move(swap));

  for (const auto& done : unpacked) CommitSwap(*done);
  return TItemStep::Next;
}

// Waits until one of the files unpacking behind the loop is done and takes it out of the
// queue (the oldest of those done). A large file does not hold up the small ones behind
// it; meanwhile the status line and the file bar follow the oldest.
std::unique_ptr<TPendingSwap> TUpdateEngine::TakeFinishedUnpack() {
  auto& pending = run_->PendingSwaps;
  const auto first_done = [&] {
    return std::find_if(pending.begin(), pending.end(),
                        [](const auto& swap) { return swap->Unpack->DoneEvent.IsSet(); });
  };
  if (first_done() == pending.end()) {
    TPendingSwap& oldest = *pending.front();
    host_.SetStatus(Format(kTextUnpacking, oldest.Display));
    oldest.Gate->Open();
    TEvent any_done;
    TEventRelay relay(any_done);
    std::vector<std::unique_ptr<TScopedEventWatch>> watches;
    for (const auto& swap : pending)
      watches.push_back(std::make_unique<TScopedEventWatch>(&swap->Unpack->DoneEvent, &relay));
    if (first_done() == pending.end()) dispatcher_.WaitProcessingMessages(any_done);
    // When a later file ended first, the loop goes back to its own work: the bar is its
    // again until it waits for the oldest once more.
    if (!oldest.Unpack->DoneEvent.IsSet()) oldest.Gate->Close();
  }
  const auto done = first_done();
  std::unique_ptr<TPendingSwap> swap = std::move(*done);
  pending.erase(done);
  return swap;
}

// The cores the run's helpers spread over: unpackings behind the loop, readers ahead of
// it. At most four, so the loop's own work still finds a core; at least one. Asked once:
// the system reads it from files every time.
size_t TUpdateEngine::CoresToUse() {
  static const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  return cores;
}

// The checksum of a local file that looks as `look` says: the one read ahead for it, or
// else one read now.
TUpdateEngine::TLocalChecksum TUpdateEngine::ReadLocalChecksum(const TPatchItem& item,
                                                               const TContainedPath& path,
                                                               const TFileSizeAndDate& look) {
  if (run_->ReadAhead) {
    if (TChecksumReadAhead::TResult* ahead = run_->ReadAhead->Take(item)) {
      ahead->Gate.Open();
      dispatcher_.WaitProcessingMessages(ahead->Done);
      // A file that was missing when its turn came but is there now, one the readers
      // stopped at, or one that changed since it was read, is read below: the date the
      // loop records must be that of the content checked.
      if (!ahead->Missing && !ahead->Stopped && ahead->StillMatches(look))
        return {ahead->Checksum, ahead->Error};
    }
  }
  TChecksumThread checksum(path, dispatcher_);
  checksum.CancelEvent = &cancel_event_;
  checksum.OnProgress = reporter_.Callback();
  checksum.WaitProcessingMessages();
  return {checksum.Checksum, checksum.Error};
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
    host_.SetStatus(Format(kTextUnpacking, swap.Display));
  swap.Gate->Open();
  swap.Unpack->WaitProcessingMessages();
  const bool failed = static_cast<bool>(swap.Unpack->Error);
  swap.Unpack.reset();
  if (failed) {
    RemoveFile(swap.Fresh);
    RenameFileNoReplace(swap.Backup, swap.Target);
    // Kept, the archive would pass its checksum again next time and fail the same way.
    RemoveFile(swap.Archive);
    run_->Journal->End(swap.Target.Relative);
    if (run_->BadArchive.empty()) run_->BadArchive = swap.Item->Original.FileName;
  }
  return !failed;
}

// Puts an unpacked file in place and records its date.
void TUpdateEngine::CommitSwap(TPendingSwap& swap) {
  FlushFileToDisk(swap.Fresh);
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
  // Archives stay only in the local cache; without one (no usable uid either) they would
  // pile up beside the files.
  if (run_->ArchivePrefix.empty()) RemoveFile(swap.Archive);
  RemoveFile(swap.Backup);
  run_->Journal->End(swap.Target.Relative);
  original.FileDate = GetFileSizeAndDosDate(swap.Target.Full()).DosDate;
  if (!options_.IsHardChecked(original.FileName)) run_->Changed = true;
}

bool TUpdateEngine::SettlePendingSwaps(bool announce) {
  if (!run_) return true;
  bool all_unpacked = true;
  while (!run_->PendingSwaps.empty()) {
    const std::unique_ptr<TPendingSwap> swap = std::move(run_->PendingSwaps.front());
    run_->PendingSwaps.pop_front();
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
void TUpdateEngine::EndWithBadArchive() {
  host_.SetStatus(run_->BadArchive.empty() ? std::string(kTextCheckCancelledByError)
                                           : Format(kTextPatchCheckError, run_->BadArchive));
  FinishRun(true, TRunEnd::Failed);
}

}  // namespace quor
