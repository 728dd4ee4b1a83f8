/*
 * Turns what the packer's commands found into JSON objects, without writing anything out itself.
 * ResultJson starts the result object with its common head, and the Add functions then append one
 * command's fields to that same object, so the head has to be made first for its fields to stand
 * first. Progress reports are separate objects, built whole from the facts. Nothing is kept
 * between calls.
 */
#include "pack_json.h"

#include <vector>

namespace quor::pack {
namespace {

std::vector<std::string> Names(const std::vector<TPackSkipped>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const TPackSkipped& entry : entries) names.push_back(entry.Name);
  return names;
}

// Container sizes are size_t, while the counts go out as signed 64-bit numbers like the byte
// figures.
int64_t Count(size_t count) {
  return static_cast<int64_t>(count);
}

}  // namespace

TJsonObject ResultJson(const TPackOutcome& outcome) {
  TJsonObject object;
  object.Text("type", "result");
  // A command line that named no command gives null, not an empty text, so the key is there either
  // way.
  if (outcome.Command.empty()) {
    object.Null("command");
  } else {
    object.Text("command", outcome.Command);
  }
  object.Text("end", outcome.End)
      .Text("reason", outcome.Reason)
      .Text("message", outcome.Message)
      .Number("exit_code", int64_t{outcome.ExitCode});
  return object;
}

void AddBuildFields(TJsonObject& object, const TPackBuildResult& result) {
  // The kept files are told as a number only, and the skipped ones by name, without the rest of
  // their entry.
  object.Number("files", Count(result.Files))
      .Number("files_compressed", Count(result.Compressed.size()))
      .Number("files_kept", Count(result.Kept.size()))
      .Number("files_removed", Count(result.Removed.size()))
      .Number("files_skipped", Count(result.Skipped.size()))
      .Number("files_with_new_deltas", Count(result.DeltaTargets.size()))
      .Texts("compressed", result.Compressed)
      .Texts("removed", result.Removed)
      .Texts("new_deltas_for", result.DeltaTargets)
      .Texts("skipped", Names(result.Skipped))
      .Number("bytes_total", result.TotalSize)
      .Number("archive_bytes_total", result.TotalArchiveSize)
      .Number("bytes_compressed", result.CompressedSize)
      .Number("deltas_written", Count(result.DeltasWritten))
      .Number("delta_bytes_written", result.DeltasWrittenSize)
      .Number("deltas_listed", Count(result.DeltasListed))
      .Number("deltas_removed", Count(result.DeltasRemoved))
      .Number("published_bytes_written", result.PublishedBytesWritten)
      .Number("published_bytes_removed", result.PublishedBytesRemoved)
      .Flag("patch_list_written", result.PatchListWritten)
      .Flag("signature_removed", result.StaleSignatureRemoved);
  // Without a signature the serial is null, so a reader finds the same keys after each build.
  if (result.Signature) {
    object.Unsigned("serial", result.Signature->Serial);
  } else {
    object.Null("serial");
  }
}

void AddVerifyFields(TJsonObject& object, const TVerifyResult& result) {
  // The four lists have no counts beside them: a reader takes the length of the list.
  object.Number("files_checked", Count(result.Checked))
      .Number("deltas_checked", Count(result.DeltasChecked))
      .Texts("missing", result.Missing)
      .Texts("differing", result.Differing)
      .Texts("unreadable", Names(result.Unreadable))
      .Texts("bad_deltas", Names(result.BadDeltas));
}

void AddPublishFields(TJsonObject& object, const TPublishResult& result) {
  object.Number("files_copied", Count(result.Copied.size()))
      .Number("files_unchanged", Count(result.Unchanged.size()))
      .Number("files_removed", Count(result.Deleted.size()))
      .Number("bytes_copied", result.CopiedBytes)
      .Texts("copied", result.Copied)
      .Texts("removed", result.Deleted);
}

void AddSignatureFields(TJsonObject& object, const TSignatureTerms& terms) {
  object.Text("kind", SignedKindName(terms.Kind)).Unsigned("serial", terms.Serial);
  // An Expires of 0 goes out as null, so that a reader does not take the 0 for a time.
  if (terms.Expires == 0) {
    object.Null("expires");
  } else {
    object.Number("expires", terms.Expires);
  }
}

TJsonObject ProgressJson(const TPackProgressFacts& facts) {
  TJsonObject object;
  object.Text("type", "progress")
      .Text("stage", facts.Stage)
      .Text("file", facts.File)
      .Number("files_done", facts.FilesDone)
      .Number("files_total", facts.FilesTotal)
      .Number("bytes_done", facts.BytesDone)
      .Number("bytes_total", facts.BytesTotal)
      .Number("rate", facts.Rate)
      .Number("seconds_left", facts.SecondsLeft);
  return object;
}

}  // namespace quor::pack
