/*
 * Copies the values of a progress snapshot, a plan or an outcome into a new JSON object, field by
 * field under fixed key names. The three builders share no state and can be called in any order.
 * They write nothing themselves: the caller turns the returned object into a line and sends it
 * out.
 */
#include "json_lines.h"

#include <cmath>

#include "ui/transfer_rate.h"

namespace quor::cli {

TJsonObject ProgressJson(const TProgressFacts& facts) {
  const TRunProgress& run = facts.Run;
  std::optional<int64_t> rate;
  // Rounded to whole bytes for output, 1536.5 becoming 1537; an unknown rate stays without a value
  // instead of becoming 0. The time left is worked out from the unrounded rate.
  if (facts.BytesPerSecond) rate = std::llround(*facts.BytesPerSecond);
  TJsonObject object;
  object.Text("type", "progress")
      .Text("stage", facts.Stage)
      .Text("file", facts.File)
      .Number("file_bytes_done", facts.FileBytes.Done)
      .Number("file_bytes_total", facts.FileBytes.Total)
      .Number("items_done", run.Items.Done)
      .Number("items_total", run.Items.Total)
      .Number("files_done", run.Files.Done)
      .Number("files_total", run.Files.Total)
      .Number("bytes_done", run.Bytes.Done)
      .Number("bytes_total", run.Bytes.Total)
      .Number("rate", rate)
      .Number("seconds_left", SecondsLeft(run.Bytes, facts.BytesPerSecond));
  return object;
}

// A negative FreeBytes means the free space is not known and is passed on as no value, while 0
// stays a real 0.
TJsonObject PlanJson(const TRunPlan& plan) {
  TJsonObject object;
  object.Text("type", "plan")
      .Number("files", plan.Files)
      .Number("bytes_to_download", plan.FetchBytes)
      .Number("disk_needed", plan.NeededBytes)
      .Number("disk_free",
              plan.FreeBytes >= 0 ? std::optional<int64_t>(plan.FreeBytes) : std::nullopt)
      .Text("folder", plan.Folder)
      .Flag("fits", plan.Fits);
  return object;
}

TJsonObject ResultJson(const TRunOutcome& outcome) {
  TJsonObject object;
  object.Text("type", "result")
      .Text("end", outcome.End)
      .Text("reason", outcome.Reason)
      .Text("message", outcome.Message)
      .Number("exit_code", int64_t{outcome.ExitCode})
      .Number("items_checked", outcome.Checked.Done)
      .Number("items_total", outcome.Checked.Total)
      .Number("files_updated", outcome.Totals.Repaired)
      .Number("files_patched", outcome.Totals.Patched)
      .Number("files_removed", outcome.Totals.Removed)
      .Texts("files_not_updated", outcome.NotUpdated)
      .Number("bytes_downloaded", outcome.Totals.Downloaded)
      .Number("bytes_to_download", outcome.Bytes.Total)
      .Number("whole_archive_bytes", outcome.Totals.FullArchives);
  // The key is present either way. It is null also when the start was asked for but the run did
  // not succeed, since StartGame is then not reached.
  if (outcome.Game) {
    object.Text("game", *outcome.Game);
  } else {
    object.Null("game");
  }
  return object;
}

}  // namespace quor::cli
