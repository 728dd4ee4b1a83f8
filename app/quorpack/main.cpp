// quorpack: the operator's tool. Publishes a client folder as one .lzma archive per file
// plus the patch list, incrementally, and checks a client folder against a patch list.
// With a secret key it signs what it publishes, so updaters that hold the public key can
// tell the operator's files from anybody else's.
// Exit codes: 0 done (verify: every file matches), 1 failed (verify: a file is missing,
// differs or cannot be read), 2 usage error. With --json standard output holds JSON lines
// only (pack_json.h), and the texts go to standard error.

#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "json_progress.h"
#include "pack/file_signing.h"
#include "pack/key_file.h"
#include "pack/pack_build.h"
#include "pack/pack_publish.h"
#include "pack/pack_verify.h"
#include "pack/private_file.h"
#include "pack/work_lock.h"
#include "pack_arguments.h"
#include "pack_json.h"
#include "progress_printer.h"
#include "shell/console_kind.h"
#include "shell/file_error.h"
#include "shell/progress_text.h"
#include "startup/program_arguments.h"
#include "startup/program_version.h"
#include "tasks/parallel_run.h"

namespace quor::pack {
namespace {

// These are the process's exit codes, which scripts can test, so their values are part of the
// tool's interface. The last paragraph of kDetails repeats them.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A time as "2026-12-14 20:51:15 UTC".
std::string FormatUtc(int64_t seconds) {
  // The time is split into a whole day and the seconds left in it. floor rounds towards the past,
  // so the remainder is not negative even before 1970: 90061 gives 1970-01-02 01:01:01, and -1
  // gives 1969-12-31 23:59:59.
  const std::chrono::sys_seconds time{std::chrono::seconds(seconds)};
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// Where a command's texts go: standard output, or with --json standard error.
std::ostream& TextOut(const TArguments& args) {
  return args.Json ? std::cerr : std::cout;
}

// With --json, the command's one result object: its head, then its own fields.
void WriteResult(const TArguments& args, const TPackOutcome& outcome,
                 const std::function<void(TJsonObject&)>& fields = {}) {
  if (!args.Json) return;
  TJsonObject object = ResultJson(outcome);
  if (fields) fields(object);
  std::cout << object.Line() << std::flush;
}

// A command's outcome when it went through.
TPackOutcome Done(const TArguments& args, bool previewed = false) {
  TPackOutcome outcome;
  outcome.Command = args.Command;
  outcome.End = previewed ? "previewed" : "success";
  return outcome;
}

// Why a command failed, as --json names it.
const char* FailureReason(const std::exception& error) {
  if (dynamic_cast<const TWorkLockedError*>(&error)) return "locked";
  if (dynamic_cast<const TUnsafePathError*>(&error)) return "link";
  if (dynamic_cast<const TAlreadyExistsError*>(&error)) return "exists";
  if (dynamic_cast<const TFileError*>(&error)) return "file-error";
  return "error";
}

// The progress of a build or a check: lines for a person, or with --json objects (and
// the person's lines on standard error, never drawn over).
class TProgressOutput {
 public:
  TProgressOutput(const TArguments& args, bool draw_over, const char* verb)
      : json_(args.Json && args.Verbosity != TVerbosity::Quiet),
        printer_(TextOut(args), draw_over && !args.Json, args.Verbosity, verb),
        objects_(std::cout) {}
  void operator()(const TPackProgress& progress) {
    printer_(progress);
    if (json_) objects_(progress);
  }
  void Finish() { printer_.Finish(); }

 private:
  bool json_;
  TProgressPrinter printer_;
  TJsonProgress objects_;
};

// "serial N, expires DATE" or "serial N, never expires".
std::string DescribeTerms(const TSignatureTerms& terms) {
  // Expires holds seconds since 1970 in UTC, with 0 reserved for a signature that never expires.
  return "serial " + std::to_string(terms.Serial) +
         (terms.Expires == 0 ? ", never expires" : ", expires " + FormatUtc(terms.Expires));
}

// What a dry run found the build would do: a line per file it would compress, make
// deltas for or remove (verbose, also per file kept), then the summary.
void PrintDryRunReport(const TPackBuildResult& result, const std::string& out_dir,
                       TVerbosity verbosity, std::ostream& out) {
  for (const TPackLink& link : result.Followed)
    out << "would follow link " << link.Name << " -> " << link.Target << '\n';
  for (const TPackSkipped& skipped : result.Skipped)
    out << "would skip " << skipped.Name << ": " << skipped.Reason << '\n';
  for (const std::string& name : result.Compressed) out << "would compress " << name << '\n';
  if (verbosity == TVerbosity::Verbose) {
    for (const std::string& name : result.Kept) out << "would keep " << name << '\n';
  }
  for (const std::string& name : result.DeltaTargets)
    out << "would make deltas for " << name << '\n';
  for (const std::string& name : result.Removed) out << "would remove " << name << '\n';
  out << "dry run: " << result.Files << " files, " << FormatBytes(result.TotalSize)
      << " in archives of " << FormatBytes(result.TotalArchiveSize) << ": would compress "
      << result.Compressed.size() << " (" << FormatBytes(result.CompressedSize) << "), keep "
      << result.Kept.size() << ", remove " << result.Removed.size() << ", skip "
      << result.Skipped.size() << "; " << result.DeltasWritten << " new deltas ("
      << FormatBytes(result.DeltasWrittenSize) << ") for " << result.DeltaTargets.size()
      << " files, " << result.DeltasRemoved << " deltas to remove\n"
      << "the published folder would change by " << FormatBytes(result.PublishedBytesWritten)
      << " written and " << FormatBytes(result.PublishedBytesRemoved) << " deleted; "
      << (result.PatchListWritten ? "the patch list would be rewritten"
                                  : "the patch list would stay as it is")
      << (result.Signature ? " and signed" : "")
      << (result.StaleSignatureRemoved ? ", its old signature deleted" : "") << "\n"
      << "nothing was written to " << out_dir << "\n";
}

// What a build did: the files left out and removed, then the summary.
void PrintBuildReport(const TPackBuildResult& result, const std::string& out_dir,
                      std::ostream& out) {
  for (const TPackLink& link : result.Followed)
    out << "followed link " << link.Name << " -> " << link.Target << '\n';
  for (const TPackSkipped& skipped : result.Skipped)
    out << "skipped " << skipped.Name << ": " << skipped.Reason << '\n';
  for (const std::string& name : result.Removed) out << "removed " << name << '\n';
  out << result.Files << " files, " << FormatBytes(result.TotalSize) << " packed into "
      << FormatBytes(result.TotalArchiveSize) << ": " << result.Compressed.size() << " compressed ("
      << FormatBytes(result.CompressedSize) << "), " << result.Kept.size() << " unchanged, "
      << result.Removed.size() << " removed, " << result.Skipped.size() << " skipped";
  if (!result.Followed.empty()) {
    out << ", " << result.Followed.size()
        << (result.Followed.size() == 1 ? " link followed" : " links followed");
  }
  out << '\n';
  if (result.ChangedFiles > 0 || result.DeltasWritten > 0 || result.DeltasRemoved > 0) {
    out << result.DeltasWritten << " deltas written (" << FormatBytes(result.DeltasWrittenSize)
        << ") for " << result.ChangedFiles << " changed files, whose archives take "
        << FormatBytes(result.ChangedArchiveSize) << "; " << result.DeltasListed
        << " deltas listed, " << result.DeltasRemoved << " removed\n";
  }
  if (result.DeltasWritten > 0 || result.DeltaSortedBytes > 0) {
    // What the deltas cost to make, so an operator can plan the machine for the next ones.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", result.DeltaSeconds);
    out << "deltas: " << result.DeltasDiffForm << " of the difference form, "
        << result.DeltasZstdForm << " of the zstd form; making them took " << seconds
        << " s, sorted " << FormatBytes(result.DeltaSortedBytes) << " of older versions, at most "
        << FormatBytes(result.DeltaPeakBytes) << " of memory for one file\n";
  }
  out << (result.PatchListWritten ? "patch list written: "
                                  : "patch list unchanged (its date stays): ")
      << out_dir << "/" << kPatchListFileName << "\n";
  out << "published folder: " << FormatBytes(result.PublishedBytesWritten) << " written, "
      << FormatBytes(result.PublishedBytesRemoved) << " deleted\n";
  if (result.Signature) {
    out << "patch list signed: " << out_dir << "/" << kPatchListSignatureFileName << " ("
        << DescribeTerms(*result.Signature) << ")\n";
  }
}

int RunBuild(const TArguments& args, bool draw_over) {
  TPackBuildOptions options;
  options.ClientDir = args.Operands[0];
  options.OutDir = args.Operands[1];
  options.Preset = args.Preset;
  options.Jobs = args.Jobs;
  options.Force = args.Force;
  options.FollowLinks = args.FollowLinks;
  options.DeltaHistory = args.DeltaHistory;
  options.DeltaMaxBytes = args.DeltaMaxBytes;
  options.DeltaForms = args.DeltaForms;
  options.DryRun = args.DryRun;
  // Read first: a key that cannot be used stops the build before any work.
  std::optional<TSecretKey> key;
  if (!args.KeyFile.empty()) {
    key = ReadKeyFile(args.KeyFile);
    options.Key = &*key;
    options.ExpiresDays = args.ExpiresDays;
  }
  const bool quiet = args.Verbosity == TVerbosity::Quiet;
  std::ostream& out = TextOut(args);
  TProgressOutput printer(args, draw_over, "packed");
  options.OnProgress = [&](const TPackProgress& progress) { printer(progress); };
  if (!quiet) {
    out << "quorpack: " << (args.DryRun ? "a dry run of publishing " : "publishing ")
        << options.ClientDir << " to " << options.OutDir << " (preset " << options.Preset << ", "
        << EffectiveJobs(options.Jobs) << " threads)\n"
        << std::flush;
  }
  TPackBuildResult result;
  try {
    result = BuildPack(options);
  } catch (...) {
    printer.Finish();
    throw;
  }
  printer.Finish();
  if (!quiet && args.DryRun) PrintDryRunReport(result, options.OutDir, args.Verbosity, out);
  if (!quiet && !args.DryRun) PrintBuildReport(result, options.OutDir, out);
  if (result.StaleSignatureRemoved) {
    out << std::flush;
    std::cerr << "quorpack: warning: " << (args.DryRun ? "would delete " : "deleted ")
              << options.OutDir << "/" << kPatchListSignatureFileName
              << ", which signed the old patch list: updaters that check signatures refuse the "
                 "new list until it is signed (build with --key)\n";
  }
  WriteResult(args, Done(args, args.DryRun),
              [&](TJsonObject& object) { AddBuildFields(object, result); });
  return kExitDone;
}

int RunVerify(const TArguments& args, bool draw_over) {
  std::ostream& out = TextOut(args);
  TProgressOutput printer(args, draw_over, "checked");
  TVerifyResult result;
  try {
    result = VerifyClient(args.Operands[0], args.Operands[1], args.Jobs,
                          [&](const TPackProgress& progress) { printer(progress); });
  } catch (...) {
    printer.Finish();
    throw;
  }
  printer.Finish();
  const auto fields = [&](TJsonObject& object) { AddVerifyFields(object, result); };
  for (const std::string& name : result.Missing) out << "missing " << name << '\n';
  for (const std::string& name : result.Differing) out << "differs " << name << '\n';
  for (const TPackSkipped& file : result.Unreadable)
    out << "unreadable " << file.Name << ": " << file.Reason << '\n';
  for (const TPackSkipped& delta : result.BadDeltas)
    out << "bad delta " << delta.Name << ": " << delta.Reason << '\n';
  const std::string deltas =
      result.DeltasChecked > 0 ? " and " + std::to_string(result.DeltasChecked) + " deltas" : "";
  if (result.Clean()) {
    if (args.Verbosity != TVerbosity::Quiet)
      out << result.Checked << " files" << deltas << " checked: all match\n";
    WriteResult(args, Done(args), fields);
    return kExitDone;
  }
  out << result.Checked << " files" << deltas << " checked: " << result.Missing.size()
      << " missing, " << result.Differing.size() << " differ, " << result.Unreadable.size()
      << " unreadable, " << result.BadDeltas.size() << " bad deltas\n";
  TPackOutcome outcome = Done(args);
  outcome.End = "failed";
  outcome.Reason = "mismatch";
  outcome.Message = "files out of line with the patch list";
  outcome.ExitCode = kExitFailed;
  WriteResult(args, outcome, fields);
  return kExitFailed;
}

int RunKeygen(const TArguments& args) {
  const TSecretKey key = CreateKeyFile(args.Operands[0]);
  const std::string element = PublicKeyElement(key.PublicKey());
  TextOut(args) << element << '\n' << std::flush;
  std::cerr << "quorpack: wrote a new secret key to " << args.Operands[0]
            << ", readable by you only.\n"
               "Put the line above into the options document the updater trusts. Keep the key\n"
               "file private (whoever has it can sign in your name) and backed up elsewhere:\n"
               "without it nothing can be signed for the updaters that trust it, and they\n"
               "must be moved to a new key.\n";
  WriteResult(args, Done(args), [&](TJsonObject& object) { object.Text("public_key", element); });
  return kExitDone;
}

int RunPubkey(const TArguments& args) {
  const std::string element = PublicKeyElement(ReadKeyFile(args.Operands[0]).PublicKey());
  TextOut(args) << element << '\n';
  WriteResult(args, Done(args), [&](TJsonObject& object) { object.Text("public_key", element); });
  return kExitDone;
}

int RunSign(const TArguments& args) {
  const TSecretKey key = ReadKeyFile(args.Operands[0]);
  const TSignedFile signed_file = SignFile(args.Operands[1], key, args.Kind, args.ExpiresDays);
  if (args.Verbosity != TVerbosity::Quiet) {
    TextOut(args) << "signed " << args.Operands[1] << " as "
                  << SignedKindName(signed_file.Terms.Kind) << " ("
                  << DescribeTerms(signed_file.Terms) << "): " << signed_file.SignaturePath << '\n';
  }
  WriteResult(args, Done(args), [&](TJsonObject& object) {
    object.Text("signature_file", signed_file.SignaturePath);
    AddSignatureFields(object, signed_file.Terms);
  });
  return kExitDone;
}

int RunPublish(const TArguments& args) {
  TPublishOptions options;
  options.OutDir = args.Operands.at(0);
  options.Dest = args.Operands.at(1);
  options.Delete = args.Delete;
  options.DryRun = args.DryRun;
  std::ostream& out = TextOut(args);
  const bool verbose = args.Verbosity == TVerbosity::Verbose;
  TJsonProgress objects(std::cout);
  const bool json_progress = args.Json && args.Verbosity != TVerbosity::Quiet;
  if (verbose || json_progress) {
    options.OnStep = [&](const std::string& name) {
      if (verbose) out << name << '\n';
      if (json_progress) objects.Step(name);
    };
  }
  const TPublishResult result = PublishBuild(options);
  if (args.Verbosity != TVerbosity::Quiet) {
    if (args.DryRun) {
      for (const std::string& name : result.Copied) out << "would copy " << name << '\n';
      for (const std::string& name : result.Deleted) out << "would remove " << name << '\n';
    }
    out << (args.DryRun ? "would copy " : "copied ") << result.Copied.size() << " files ("
        << FormatBytes(result.CopiedBytes) << "), " << result.Unchanged.size() << " unchanged, "
        << result.Deleted.size() << (args.DryRun ? " to remove\n" : " removed\n");
  }
  WriteResult(args, Done(args, args.DryRun),
              [&](TJsonObject& object) { AddPublishFields(object, result); });
  return kExitDone;
}

int RunCommand(const TArguments& args, bool draw_over) {
  if (args.Command == "publish") return RunPublish(args);
  if (args.Command == "build") return RunBuild(args, draw_over);
  if (args.Command == "verify") return RunVerify(args, draw_over);
  if (args.Command == "keygen") return RunKeygen(args);
  if (args.Command == "pubkey") return RunPubkey(args);
  return RunSign(args);
}

// Ends a command that failed: the message on standard error, and with --json the result.
int EndFailed(const TArguments& args, const char* reason, const std::string& message,
              int exit_code) {
  TPackOutcome outcome;
  outcome.Command = args.Command;
  outcome.End = "failed";
  outcome.Reason = reason;
  outcome.Message = message;
  outcome.ExitCode = exit_code;
  WriteResult(args, outcome);
  return exit_code;
}

int Main(int argc, char** argv) {
  const TConsoleKind console = PrepareConsole();
  const std::vector<std::string> given = ProgramArguments(argc, argv);
  TArguments args;
  try {
    args = ReadArguments(given);
  } catch (const TUsageError& error) {
    std::cerr << "quorpack: " << error.what() << "\n" << Synopsis();
    // A command line that cannot be read still ends with a result object.
    args.Json = SwitchGiven(given, "json");
    return EndFailed(args, "usage", error.what(), kExitUsage);
  }
  if (args.Help) {
    std::cout << HelpText();
    return kExitDone;
  }
  if (args.Version) {
    std::cout << VersionText("quorpack");
    return kExitDone;
  }
  try {
    return RunCommand(args, console.CursorEscapes);
  } catch (const TUnknownKindError& error) {
    std::cout << std::flush;
    std::cerr << "quorpack: " << error.what() << "\n" << Synopsis();
    return EndFailed(args, "usage", error.what(), kExitUsage);
  } catch (const std::exception& error) {
    std::cout << std::flush;
    std::cerr << "quorpack: error: " << error.what() << '\n';
    return EndFailed(args, FailureReason(error), error.what(), kExitFailed);
  }
}

}  // namespace
}  // namespace quor::pack

int main(int argc, char** argv) {
  return quor::pack::Main(argc, argv);
}
