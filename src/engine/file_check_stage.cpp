// The check loop: every listed file is verified (or taken as intact when its size and date
// match the recorded ones), and a file that differs gets a repair (repair_stage.cpp) that
// fetches its archive beside the loop and swaps the file in behind it.

#include <algorithm>
#include <optional>
#include <vector>

#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "engine/check_order.h"
#include "engine/failure_text.h"
#include "engine/file_names.h"
#include "engine/messages.h"
#include "engine/run_state.h"
#include "engine/update_engine.h"
#include "shell/file_error.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor {

bool TUpdateEngine::CheckFiles() {
  ResetProgress();
  host_.SetStatus(Text(TText::CheckingFiles));
  host_.ProcessPendingMessages();
  // Decided once, so that a run that crosses the due time checks alike throughout.
  const bool full_check = ForceFullCheck || options_.IsFullCheckDue();
  const std::vector<TPatchItem*> order = CheckOrder(run_->PatchMap);
  TCheckPipeline::TSetup setup;
  setup.Order = &order;
  setup.Home = options_.HomeDir();
  setup.FullCheck = full_check;
  setup.IsSoftChecked = [this](const std::string& name) { return options_.IsSoftChecked(name); };
  setup.DeltaMemory = options_.DeltaMemoryBytes();
  setup.Connections =
      static_cast<size_t>(Connections > 0 ? std::min(Connections, TOptions::kMaxConnections)
                                          : options_.ConnectionsToUse());
  run_->Session->SetMaxConnections(setup.Connections);
  run_->Pipeline = std::make_unique<TCheckPipeline>(
      setup, cancel_event_, reporter_, dispatcher_, [this](const std::string& display) {
        host_.SetStatus(FormatText(Text(TText::Unpacking), {display}));
      });

  // First every file is decided: the run knows what it will replace, fetch and need of
  // the disk before it writes anything.
  for (size_t next = 0; next < order.size();) {
    if (cancelled_) break;
    const TItemStep step = CheckItem(*order[next], full_check);
    if (step == TItemStep::EndRun) return false;
    if (step == TItemStep::LeaveLoop) break;
    if (step == TItemStep::Repeat) continue;
    StepTotalProgress();
    ++next;
  }
  if (cancelled_) {
    run_->Pipeline->StopAhead();
    return true;
  }
  if (!AcceptPlan()) return false;
  if (DryRun) return true;

  // Then the repairs, in list order, beside and behind the loop.
  bool left = false;
  while (!run_->Planned.empty()) {
    if (cancelled_) break;
    std::unique_ptr<TFileRepair> repair = std::move(run_->Planned.front());
    run_->Planned.pop_front();
    TItemStep step = LaunchRepair(std::move(repair));
    if (step == TItemStep::Next) step = AdvanceRepairs(false);
    if (step == TItemStep::Next) step = QueueFellBack();
    if (step == TItemStep::EndRun) return false;
    if (step == TItemStep::LeaveLoop) {
      left = true;
      break;
    }
  }
  // The files whose archives are still on their way are put in place in list order; the
  // files whose deltas failed on the way come again as whole archives.
  while (!left && !cancelled_) {
    TItemStep step = AdvanceRepairs(true);
    if (step == TItemStep::Next && !SettleUnpackings(true)) return EndWithBadArchive();
    if (step == TItemStep::Next && run_->FellBack.empty()) break;
    if (step == TItemStep::Next) step = QueueFellBack();
    if (step == TItemStep::EndRun) return false;
    if (step == TItemStep::LeaveLoop) break;
  }
  if (!SettlePendingSwaps()) return EndWithBadArchive();
  return true;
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
    std::unique_ptr<TFileRepair> repair = pipeline.TakeOldestRepair();
    const TItemStep step = FinishRepair(std::move(repair));
    if (step != TItemStep::Next) return step;
  }
  return TItemStep::Next;
}

// One listed file: is the installed one the listed one (by its size and date, or by its
// checksum)? If not, it gets a repair.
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
  return PlanRepair(item, UsableDelta(item, look, local_checksum), look.Size);
}

// The listed delta that turns the installed file into the listed one, the smallest of
// those that do: the installed file was read (its checksum is its own) and is the delta's
// base, and applying it fits the budget of the deltas applied at once (one that could
// never fit is not fetched: the whole archive comes); a zstd delta's base and result must
// also fit its decoder, which holds both. Whatever it gives is checked like an archive's
// result, so a wrong choice costs only the download.
std::optional<TDeltaItem> TUpdateEngine::UsableDelta(const TPatchItem& item,
                                                     const TFileSizeAndDate& look,
                                                     uint32_t local_checksum) const {
  if (!DeltasAllowed || !options_.UseDeltas || look.Size < 0) return std::nullopt;
  std::optional<TDeltaItem> usable;
  for (const TDeltaItem& delta : item.Deltas) {
    if (delta.Base != local_checksum) continue;
    if (delta.Form == TDeltaForm::Zstd &&
        (look.Size > kDefaultDeltaMaxBytes || item.Original.Size > kDefaultDeltaMaxBytes))
      continue;
    if (DeltaMemory(item, delta, look.Size) > options_.DeltaMemoryBytes()) continue;
    if (!usable || delta.Size < usable->Size) usable = delta;
  }
  return usable;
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
  host_.SetStatus(FormatText(Text(TText::Checking), {DisplayName(original.FileName)}));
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
  const std::string question =
      WithCause(FormatText(Text(TText::CheckError), {original.FileName, read.Failure.Code}),
                FileCause(read.Failure, options_.HomeDir() + original.FileName, options_.Language));
  if (host_.AskRetryCancel(question, 0) != TRetryAnswer::Cancel) return TItemStep::Repeat;
  EndOnCancelAnswer(FileReason(read.Failure), Text(TText::CheckCancelledByError));
  return TItemStep::EndRun;
}

// An intact file whose date differs from the recorded one has it recorded, so the next
// run takes it as intact by its look.
void TUpdateEngine::RecordIntactDate(TFileItem& original, int32_t local_date) {
  if (original.FileDate == local_date) return;
  original.FileDate = local_date;
  if (!options_.IsHardChecked(original.FileName)) run_->Changed = true;
}

// What applying `delta` of `item` to a base of `base_size` bytes holds in memory: for the
// zstd form the base, read whole, and the decoder's buffer of about the result's size;
// for the difference form its decoder's bound for that result (at most about 50 MiB).
int64_t TUpdateEngine::DeltaMemory(const TPatchItem& item, const TDeltaItem& delta,
                                   int64_t base_size) {
  if (delta.Form == TDeltaForm::Diff) return DiffDecoderMemory(item.Original.Size);
  return std::max<int64_t>(base_size, 0) + std::max<int64_t>(item.Original.Size, 0);
}

TUpdateEngine::TItemStep TUpdateEngine::NotUpdated(const TFileItem& original) {
  run_->NotUpdated.push_back(original.FileName);
  return TItemStep::Next;
}

}  // namespace quor
