// The check-and-repair loop: every listed file is verified (or taken as intact when its
// size and date match the recorded ones), and a file that differs is restored from its
// archive, swapped in through a backup name.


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

std::string FileNameOnly(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

}  // namespace

bool TUpdateEngine::CheckFiles() {
  ResetProgress();
  host_.SetStatus(kTextCheckingFiles);
  host_.ProcessPendingMessages();
  // Decided once, so that a run that crosses the due time checks alike throughout.
  const bool full_check = ForceFullCheck || options_.IsFullCheckDue();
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
  return true;
}

TUpdateEngine::TItemStep TUpdateEngine::CheckItem(TPatchItem& item, bool full_check) {
  TFileItem& original = item.Original;
  uint32_t local_checksum = 0;
  int32_t local_date = 0;
  if (full_check || options_.IsHardChecked(original.FileName)) original.FileDate = 0;

  const std::string local_path = options_.HomeDir() + original.FileName;
  // The size is -1 for a missing file (or a folder in its place).
  if (const auto [size, date] = GetFileSizeAndDosDate(local_path); size >= 0) {
    local_date = date;
    if (size == original.Size && local_date == original.FileDate) {
      local_checksum = original.Checksum;  // intact without reading it
    } else if (options_.IsSoftChecked(original.FileName)) {
      local_checksum = original.Checksum;  // a soft-checked file only has to exist
    } else {
      host_.SetStatus(Format(kTextChecking, DisplayName(original.FileName)));
      bool failed;
      int error_code = 0;
      {
        TChecksumThread checksum(local_path, dispatcher_);
        checksum.CancelEvent = &cancel_event_;
        checksum.OnProgress = reporter_.Callback();
        checksum.WaitProcessingMessages();
        local_checksum = checksum.Checksum;
        failed = static_cast<bool>(checksum.Error);
        if (failed) error_code = ErrorCode(checksum.Error);
      }
      if (cancelled_) return TItemStep::LeaveLoop;
      if (failed) {
        std::string text = Format(kTextCheckError, original.FileName);
        const size_t at = text.find("%d");
        text.replace(at, 2, std::to_string(error_code));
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

  const std::string display = DisplayName(original.FileName);
  host_.SetStatus(Format(kTextDownloading, display));
  uint32_t archive_checksum = ~item.Checksum;
  const std::string archive_path = run_->ArchiveFolder + item.FileName;
  if (FileExists(archive_path)) {
    {
      TChecksumThread checksum(archive_path, dispatcher_);
      checksum.CancelEvent = &cancel_event_;
      checksum.WaitProcessingMessages();
      archive_checksum = checksum.Checksum;
    }
    if (cancelled_) return TItemStep::LeaveLoop;
    if (archive_checksum != item.Checksum) RemoveFile(archive_path);
  }
  if (archive_checksum != item.Checksum) {
    CreateFolders(ExtractFileDir(NativePath(run_->ArchiveFolder + original.FileName)));
    uint8_t result;
    {
      TDownloadThread download(run_->BaseUrl + ToUrlPath(item.FileName), archive_path, 0,
                               dispatcher_);
      download.CancelEvent = &cancel_event_;
      download.OnProgress = reporter_.Callback();
      download.WaitProcessingMessages();
      archive_checksum = download.Checksum;
      result = download.ResultCode;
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
    RemoveFile(archive_path);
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
  return SwapIn(item);
}

TUpdateEngine::TItemStep TUpdateEngine::SwapIn(TPatchItem& item) {
  TFileItem& original = item.Original;
  const std::string home = options_.HomeDir();
  const std::string target = home + original.FileName;
  const std::string backup = home + ReplaceExtension(original.FileName, ".quorbak");
  const std::string fresh = home + ReplaceExtension(original.FileName, ".quornew");
  const std::string archive_path = run_->ArchiveFolder + item.FileName;

  CreateFolders(ExtractFileDir(NativePath(target)));
  // A backup left by an interrupted earlier swap would block the rename below; while the
  // file itself is there, the backup is of no use.
  if (FileExists(target) && FileExists(backup)) RemoveFile(backup);
  RenameFileNoReplace(target, backup);  // fails for a file that is not there yet
  RemoveFile(fresh);
  bool unpack_failed;
  {
    TDecompressThread unpack(archive_path, fresh, dispatcher_);
    unpack.OnProgress = reporter_.Callback();
    unpack.WaitProcessingMessages();
    unpack_failed = static_cast<bool>(unpack.Error);
  }
  if (unpack_failed) {
    RemoveFile(fresh);
    RenameFileNoReplace(backup, target);
    host_.SetStatus(kTextCheckCancelledByError);
    FinishRun(true, TRunEnd::Failed);
    return TItemStep::EndRun;
  }
  FlushFileToDisk(fresh);
  if (!RenameFileNoReplace(fresh, target)) {
    // The old file is still in place: its date must not be recorded as the new one's.
    run_->SwapFailed = true;
    return TItemStep::Next;
  }
  if (!options_.UseLocalCache()) RemoveFile(archive_path);
  RemoveFile(backup);
  original.FileDate = GetFileDosDate(target);
  if (!options_.IsHardChecked(original.FileName)) run_->Changed = true;
  return TItemStep::Next;
}

}  // namespace quor
