#pragma once
// What quorpack writes with --json: one JSON object per line on standard output, each
// with its "type": "progress" now and then while a command works, and exactly one
// "result" at the end, whichever way the program ends (the texts go to standard error).
// The README documents every field; "end" and "reason" are stable words, "message" the
// text a person reads.

#include <cstdint>
#include <optional>
#include <string>

#include "pack/pack_build.h"
#include "pack/pack_progress.h"
#include "pack/pack_publish.h"
#include "pack/pack_verify.h"
#include "shell/json_writer.h"
#include "trust/file_signature.h"

namespace quor::pack {

// How a command ended.
struct TPackOutcome {
  std::string Command;          // "build", ...; empty when the command line did not name one
  const char* End = "success";  // "success", "previewed" (a dry run), "failed"
  // "none"; for a failure "usage", "locked", "link", "exists", "file-error", "mismatch"
  // (verify found a file out of line) or "error".
  const char* Reason = "none";
  std::string Message;
  int ExitCode = 0;
};

// The result object's head: type, command, end, reason, message and exit code. The
// commands' own fields follow it.
TJsonObject ResultJson(const TPackOutcome& outcome);

// The fields of each command's result, after the head.
void AddBuildFields(TJsonObject& object, const TPackBuildResult& result);
void AddVerifyFields(TJsonObject& object, const TVerifyResult& result);
void AddPublishFields(TJsonObject& object, const TPublishResult& result);
void AddSignatureFields(TJsonObject& object, const TSignatureTerms& terms);

// A progress object: the stage ("files", "deltas", "publish"), the file the report is
// about, the counts, and the rate in bytes per second and the seconds left (null while
// not known, and for publish the totals too).
struct TPackProgressFacts {
  const char* Stage = "files";
  std::string File;
  int64_t FilesDone = 0;
  std::optional<int64_t> FilesTotal;
  std::optional<int64_t> BytesDone;
  std::optional<int64_t> BytesTotal;
  std::optional<int64_t> Rate;
  std::optional<int64_t> SecondsLeft;
};
TJsonObject ProgressJson(const TPackProgressFacts& facts);

}  // namespace quor::pack
