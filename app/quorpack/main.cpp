// quorpack: the operator's tool. Publishes a client folder as one .lzma archive per file
// plus the patch list, incrementally, and checks a client folder against a patch list.
// With a secret key it signs what it publishes, so updaters that hold the public key can
// tell the operator's files from anybody else's.
// Exit codes: 0 done (verify: every file matches), 1 failed (verify: a file is missing,
// differs or cannot be read), 2 usage error.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "pack/file_signing.h"
#include "pack/key_file.h"
#include "pack/pack_build.h"
#include "pack/pack_publish.h"
#include "pack/pack_verify.h"
#include "pack_arguments.h"
#include "progress_printer.h"
#include "shell/console_kind.h"
#include "shell/progress_text.h"
#include "startup/program_arguments.h"
#include "startup/program_version.h"
#include "tasks/parallel_run.h"

namespace quor::pack {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// A time as "2026-12-14 20:51:15 UTC".
std::string FormatUtc(int64_t seconds) {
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

// "serial N, expires DATE" or "serial N, never expires".
std::string DescribeTerms(const TSignatureTerms& terms) {
  return "serial " + std::to_string(terms.Serial) +
         (terms.Expires == 0 ? ", never expires" : ", expires " + FormatUtc(terms.Expires));
}

// What a build did: the files left out and removed, then the summary.
void PrintBuildReport(const TPackBuildResult& result, const std::string& out_dir) {
  for (const TPackLink& link : result.Followed)
    std::cout << "followed link " << link.Name << " -> " << link.Target << '\n';
  for (const TPackSkipped& skipped : result.Skipped)
    std::cout << "skipped " << skipped.Name << ": " << skipped.Reason << '\n';
  for (const std::string& name : result.Removed) std::cout << "removed " << name << '\n';
  std::cout << result.Files << " files, " << FormatBytes(result.TotalSize) << " packed into "
            << FormatBytes(result.TotalArchiveSize) << ": " << result.Compressed.size()
            << " compressed (" << FormatBytes(result.CompressedSize) << "), " << result.Kept.size()
            << " unchanged, " << result.Removed.size() << " removed, " << result.Skipped.size()
            << " skipped";
  if (!result.Followed.empty()) {
    std::cout << ", " << result.Followed.size()
              << (result.Followed.size() == 1 ? " link followed" : " links followed");
  }
  std::cout << '\n';
  if (result.ChangedFiles > 0 || result.DeltasWritten > 0 || result.DeltasRemoved > 0) {
    std::cout << result.DeltasWritten << " deltas written ("
              << FormatBytes(result.DeltasWrittenSize) << ") for " << result.ChangedFiles
              << " changed files, whose archives take " << FormatBytes(result.ChangedArchiveSize)
              << "; " << result.DeltasListed << " deltas listed, " << result.DeltasRemoved
              << " removed\n";
  }
  if (result.DeltasWritten > 0 || result.DeltaSortedBytes > 0) {
    // What the deltas cost to make, so an operator can plan the machine for the next ones.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", result.DeltaSeconds);
    std::cout << "deltas: " << result.DeltasDiffForm << " of the difference form, "
              << result.DeltasZstdForm << " of the zstd form; making them took " << seconds
              << " s, sorted " << FormatBytes(result.DeltaSortedBytes)
              << " of older versions, at most " << FormatBytes(result.DeltaPeakBytes)
              << " of memory for one file\n";
  }
  std::cout << (result.PatchListWritten ? "patch list written: "
                                        : "patch list unchanged (its date stays): ")
            << out_dir << "/" << kPatchListFileName << "\n";
  if (result.Signature) {
    std::cout << "patch list signed: " << out_dir << "/" << kPatchListSignatureFileName << " ("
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
  // Read first: a key that cannot be used stops the build before any work.
  std::optional<TSecretKey> key;
  if (!args.KeyFile.empty()) {
    key = ReadKeyFile(args.KeyFile);
    options.Key = &*key;
    options.ExpiresDays = args.ExpiresDays;
  }
  const bool quiet = args.Verbosity == TVerbosity::Quiet;
  TProgressPrinter printer(draw_over, args.Verbosity, "packed");
  options.OnProgress = [&](const TPackProgress& progress) { printer(progress); };
  if (!quiet) {
    std::cout << "quorpack: publishing " << options.ClientDir << " to " << options.OutDir
              << " (preset " << options.Preset << ", " << EffectiveJobs(options.Jobs)
              << " threads)\n"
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
  if (!quiet) PrintBuildReport(result, options.OutDir);
  if (result.StaleSignatureRemoved) {
    std::cout << std::flush;
    std::cerr << "quorpack: warning: deleted " << options.OutDir << "/"
              << kPatchListSignatureFileName
              << ", which signed the old patch list: updaters that check signatures refuse the "
                 "new list until it is signed (build with --key)\n";
  }
  return kExitDone;
}

int RunVerify(const TArguments& args, bool draw_over) {
  TProgressPrinter printer(draw_over, args.Verbosity, "checked");
  TVerifyResult result;
  try {
    result = VerifyClient(args.Operands[0], args.Operands[1], args.Jobs,
                          [&](const TPackProgress& progress) { printer(progress); });
  } catch (...) {
    printer.Finish();
    throw;
  }
  printer.Finish();
  for (const std::string& name : result.Missing) std::cout << "missing " << name << '\n';
  for (const std::string& name : result.Differing) std::cout << "differs " << name << '\n';
  for (const TPackSkipped& file : result.Unreadable)
    std::cout << "unreadable " << file.Name << ": " << file.Reason << '\n';
  for (const TPackSkipped& delta : result.BadDeltas)
    std::cout << "bad delta " << delta.Name << ": " << delta.Reason << '\n';
  const std::string deltas =
      result.DeltasChecked > 0 ? " and " + std::to_string(result.DeltasChecked) + " deltas" : "";
  if (result.Clean()) {
    if (args.Verbosity != TVerbosity::Quiet)
      std::cout << result.Checked << " files" << deltas << " checked: all match\n";
    return kExitDone;
  }
  std::cout << result.Checked << " files" << deltas << " checked: " << result.Missing.size()
            << " missing, " << result.Differing.size() << " differ, " << result.Unreadable.size()
            << " unreadable, " << result.BadDeltas.size() << " bad deltas\n";
  return kExitFailed;
}

int RunKeygen(const TArguments& args) {
  const TSecretKey key = CreateKeyFile(args.Operands[0]);
  std::cout << PublicKeyElement(key.PublicKey()) << '\n' << std::flush;
  std::cerr << "quorpack: wrote a new secret key to " << args.Operands[0]
            << ", readable by you only.\n"
               "Put the line above into the options document the updater trusts. Keep the key\n"
               "file private (whoever has it can sign in your name) and backed up elsewhere:\n"
               "without it nothing can be signed for the updaters that trust it, and they\n"
               "must be moved to a new key.\n";
  return kExitDone;
}

int RunPubkey(const TArguments& args) {
  std::cout << PublicKeyElement(ReadKeyFile(args.Operands[0]).PublicKey()) << '\n';
  return kExitDone;
}

int RunSign(const TArguments& args) {
  const TSecretKey key = ReadKeyFile(args.Operands[0]);
  const TSignedFile signed_file = SignFile(args.Operands[1], key, args.Kind, args.ExpiresDays);
  if (args.Verbosity == TVerbosity::Quiet) return kExitDone;
  std::cout << "signed " << args.Operands[1] << " as " << SignedKindName(signed_file.Terms.Kind)
            << " (" << DescribeTerms(signed_file.Terms) << "): " << signed_file.SignaturePath
            << '\n';
  return kExitDone;
}

int RunPublish(const TArguments& args) {
  TPublishOptions options;
  options.OutDir = args.Operands.at(0);
  options.Dest = args.Operands.at(1);
  options.Delete = args.Delete;
  options.DryRun = args.DryRun;
  const bool verbose = args.Verbosity == TVerbosity::Verbose;
  if (verbose) options.OnStep = [](const std::string& name) { std::cout << name << '\n'; };
  const TPublishResult result = PublishBuild(options);
  if (args.Verbosity != TVerbosity::Quiet) {
    if (args.DryRun) {
      for (const std::string& name : result.Copied) std::cout << "would copy " << name << '\n';
      for (const std::string& name : result.Deleted) std::cout << "would remove " << name << '\n';
    }
    std::cout << (args.DryRun ? "would copy " : "copied ") << result.Copied.size() << " files ("
              << FormatBytes(result.CopiedBytes) << "), " << result.Unchanged.size()
              << " unchanged, " << result.Deleted.size()
              << (args.DryRun ? " to remove\n" : " removed\n");
  }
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

int Main(int argc, char** argv) {
  const TConsoleKind console = PrepareConsole();
  TArguments args;
  try {
    args = ReadArguments(ProgramArguments(argc, argv));
  } catch (const TUsageError& error) {
    std::cerr << "quorpack: " << error.what() << "\n" << Synopsis();
    return kExitUsage;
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
    return kExitUsage;
  } catch (const std::exception& error) {
    std::cout << std::flush;
    std::cerr << "quorpack: error: " << error.what() << '\n';
    return kExitFailed;
  }
}

}  // namespace
}  // namespace quor::pack

int main(int argc, char** argv) {
  return quor::pack::Main(argc, argv);
}
