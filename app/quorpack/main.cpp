// quorpack: the operator's tool. Publishes a client folder as one .lzma archive per file
// plus the patch list, incrementally, and checks a client folder against a patch list.
// With a secret key it signs what it publishes, so updaters that hold the public key can
// tell the operator's files from anybody else's.
// Exit codes: 0 done (verify: every file matches), 1 failed (verify: a file is missing,
// differs or cannot be read), 2 usage error.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/zstd_delta.h"
#include "console.h"
#include "pack/file_signing.h"
#include "pack/key_file.h"
#include "pack/pack_build.h"
#include "pack/pack_verify.h"
#include "shell/terminal_width.h"
#include "startup/program_arguments.h"
#include "tasks/parallel_run.h"

namespace quor::pack {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr unsigned kMaxDeltaHistory = 1000;
constexpr int64_t kMiB = int64_t{1} << 20;
// 1 TiB: the difference form has no bound of its own; this only keeps the number sane.
constexpr unsigned kMaxDeltaMiB = 1u << 20;

constexpr const char* kSynopsis =
    "Usage:\n"
    "  quorpack build CLIENT_DIR OUT_DIR [--preset N] [--jobs N] [--force]\n"
    "                 [--delta-history K] [--delta-max-size MIB]\n"
    "                 [--delta-form smaller|zstd|diff]\n"
    "                 [--key KEYFILE [--expires DAYS]]\n"
    "  quorpack verify CLIENT_DIR PATCHLIST [--jobs N]\n"
    "  quorpack keygen KEYFILE\n"
    "  quorpack pubkey KEYFILE\n"
    "  quorpack sign KEYFILE FILE [--kind patchlist|options|updater] [--expires DAYS]\n"
    "  quorpack --help\n";

constexpr const char* kDetails =
    "\n"
    "build   packs every file below CLIENT_DIR into OUT_DIR as <its path>.lzma and writes\n"
    "        OUT_DIR/patchlist.xml. A rebuild compresses only the files whose size or\n"
    "        modification time changed, deletes the archives of files that are gone and\n"
    "        rewrites the patch list only when its content changes. Names the updater\n"
    "        would refuse stop the build before anything is written. A changed file\n"
    "        also gets deltas from its versions of the last K builds that published a\n"
    "        change, as <its path>.<CRC-32 of the old version>[.diff].delta (the\n"
    "        smaller of two forms, see --delta-form), where they save enough over its\n"
    "        archive; OUT_DIR/.quorpack/history keeps those versions.\n"
    "        With --key it also writes OUT_DIR/patchlist.xml.sig, on every build.\n"
    "verify  checks every file PATCHLIST names below CLIENT_DIR (size, then CRC-32 and\n"
    "        the BLAKE2b hash when listed) and prints a \"missing NAME\" or \"differs\n"
    "        NAME\" line for each one out of line. The deltas PATCHLIST names must lie\n"
    "        beside it with their listed size and CRC-32 (\"bad delta NAME\" otherwise).\n"
    "keygen  writes a new secret key to KEYFILE, which must not exist, readable by its\n"
    "        owner only, and prints the line the options document takes to trust it:\n"
    "        <public_key>...</public_key>. Keep KEYFILE private and backed up.\n"
    "pubkey  prints that line again for the key in KEYFILE.\n"
    "sign    writes FILE.sig, the signature of FILE (an options document, the updater).\n"
    "        In a published folder its serial follows those of the folder's builds.\n"
    "\n"
    "  --preset N     LZMA preset, 0 (fastest) to 9 (smallest); default 6. A different\n"
    "                 preset than the last build's compresses every file again.\n"
    "  --jobs N       threads; default one per processor\n"
    "  --force        compress every file again\n"
    "  --delta-history K\n"
    "                 make deltas from the versions of the last K publications (0 to\n"
    "                 1000); default 3. 0: no deltas, and the kept versions are deleted.\n"
    "  --delta-max-size MIB\n"
    "                 no deltas for files larger than MIB MiB, as old or new version\n"
    "                 (1 to 1048576); default 65536 (64 GiB)\n"
    "  --delta-form smaller|zstd|diff\n"
    "                 which deltas to make: for each older version the smaller of the\n"
    "                 difference form and (files up to 128 MiB with their older\n"
    "                 version) the zstd form (default); zstd only, up to 1 GiB, which\n"
    "                 updaters from before the difference form also take; or only the\n"
    "                 difference form\n"
    "  --key KEYFILE  sign the patch list with the secret key in KEYFILE\n"
    "  --expires DAYS the signature stops counting DAYS days (0 to 36500) after it is\n"
    "                 made; sign again before then. Default: it never expires.\n"
    "  --kind KIND    what FILE is: patchlist, options or updater; default: told by\n"
    "                 its content\n"
    "  --help         this text\n"
    "\n"
    "Exit codes: 0 done (verify: every file matches), 1 failed (verify: a file is\n"
    "missing, differs or cannot be read), 2 usage error (sign: the kind of FILE cannot\n"
    "be told from its content; give --kind).\n";

struct TArguments {
  std::string Command;
  std::vector<std::string> Operands;
  uint32_t Preset = 6;
  unsigned Jobs = 0;
  bool Force = false;
  unsigned DeltaHistory = 3;
  int64_t DeltaMaxBytes = kDefaultPackDeltaMaxBytes;
  TDeltaForms DeltaForms = TDeltaForms::Smaller;
  bool Help = false;
  std::string KeyFile;  // --key
  std::optional<uint32_t> ExpiresDays;
  std::optional<TSignedKind> Kind;
  std::vector<std::string> Given;  // the options given, by name
};

struct TCommand {
  std::string_view Name;
  std::string_view Operands;  // what it needs, as a usage error says it
  size_t OperandCount;
  std::string_view Options;  // those it takes, separated by spaces
};

constexpr TCommand kCommands[] = {
    {"build", "CLIENT_DIR and OUT_DIR", 2,
     "--preset --jobs --force --delta-history --delta-max-size --delta-form --key --expires"},
    {"verify", "CLIENT_DIR and PATCHLIST", 2, "--jobs"},
    {"keygen", "KEYFILE", 1, ""},
    {"pubkey", "KEYFILE", 1, ""},
    {"sign", "KEYFILE and FILE", 2, "--kind --expires"},
};

class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

unsigned ParseCount(const std::string& option, std::string_view text, unsigned low, unsigned high) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < low || value > high) {
    throw TUsageError(option + " takes a number from " + std::to_string(low) + " to " +
                      std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return value;
}

TSignedKind ParseKind(const std::string& text) {
  for (const TSignedKind kind :
       {TSignedKind::PatchList, TSignedKind::Options, TSignedKind::Updater}) {
    if (SignedKindName(kind) == text) return kind;
  }
  throw TUsageError("--kind takes patchlist, options or updater, not '" + text + "'");
}

bool Takes(const TCommand& command, std::string_view option) {
  for (size_t start = 0; start < command.Options.size();) {
    const size_t end = std::min(command.Options.find(' ', start), command.Options.size());
    if (command.Options.substr(start, end - start) == option) return true;
    start = end + 1;
  }
  return false;
}

TArguments ParseArguments(const std::vector<std::string>& args) {
  TArguments parsed;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      parsed.Help = true;
      continue;
    }
    if (!arg.starts_with("--")) {
      if (parsed.Command.empty()) {
        parsed.Command = arg;
      } else {
        parsed.Operands.push_back(arg);
      }
      continue;
    }
    // "--name value" and "--name=value" both work.
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (const size_t equals = arg.find('='); equals != std::string::npos) {
      name = arg.substr(0, equals);
      value = arg.substr(equals + 1);
      has_value = true;
    }
    const auto take_value = [&] {
      if (has_value) return value;
      if (i + 1 >= args.size()) throw TUsageError(name + " needs a value");
      return args[++i];
    };
    if (name == "--preset") {
      parsed.Preset = ParseCount(name, take_value(), 0, 9);
    } else if (name == "--jobs") {
      parsed.Jobs = ParseCount(name, take_value(), 1, 1024);
    } else if (name == "--delta-history") {
      parsed.DeltaHistory = ParseCount(name, take_value(), 0, kMaxDeltaHistory);
    } else if (name == "--delta-form") {
      const std::string form(take_value());
      if (form == "smaller") {
        parsed.DeltaForms = TDeltaForms::Smaller;
      } else if (form == "zstd") {
        parsed.DeltaForms = TDeltaForms::ZstdOnly;
      } else if (form == "diff") {
        parsed.DeltaForms = TDeltaForms::DiffOnly;
      } else {
        throw TUsageError("--delta-form takes smaller, zstd or diff, not '" + form + "'");
      }
    } else if (name == "--delta-max-size") {
      parsed.DeltaMaxBytes = int64_t{ParseCount(name, take_value(), 1, kMaxDeltaMiB)} * kMiB;
    } else if (name == "--force" && !has_value) {
      parsed.Force = true;
    } else if (name == "--key") {
      parsed.KeyFile = take_value();
      if (parsed.KeyFile.empty()) throw TUsageError("--key needs a file name");
    } else if (name == "--expires") {
      parsed.ExpiresDays = ParseCount(name, take_value(), 0, kMaxExpiresDays);
    } else if (name == "--kind") {
      parsed.Kind = ParseKind(take_value());
    } else {
      throw TUsageError("unknown option " + arg);
    }
    parsed.Given.push_back(name);
  }
  if (parsed.Help) return parsed;
  const TCommand* command = nullptr;
  for (const TCommand& known : kCommands) {
    if (known.Name == parsed.Command) command = &known;
  }
  if (!command) {
    throw TUsageError(parsed.Command.empty() ? "no command given"
                                             : "unknown command '" + parsed.Command + "'");
  }
  if (parsed.Operands.size() != command->OperandCount)
    throw TUsageError(parsed.Command + " needs " + std::string(command->Operands));
  for (const std::string& option : parsed.Given) {
    if (!Takes(*command, option)) throw TUsageError(parsed.Command + " does not take " + option);
  }
  if (parsed.Command == "build" && parsed.ExpiresDays && parsed.KeyFile.empty())
    throw TUsageError("--expires needs --key: only a signature expires");
  return parsed;
}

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

std::string FormatBytes(int64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes);
  int unit = -1;
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, value < 10 ? "%.2f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

// Characters, not bytes: a Cyrillic letter takes two bytes but one column.
size_t CountColumns(std::string_view text) {
  size_t columns = 0;
  for (const char c : text) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return columns;
}

// The tail of `text` that fits in `columns`, marked with "..." when cut.
std::string FitTail(const std::string& text, size_t columns) {
  if (CountColumns(text) <= columns) return text;
  if (columns <= 3) return std::string(columns, '.');
  size_t start = text.size();
  size_t kept = 0;
  while (start > 0 && kept < columns - 3) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) ++kept;
  }
  return "..." + text.substr(start);
}

// Progress on a terminal: one line drawn over, at most ten times a second. Elsewhere
// (a log, a pipe): a line per compressed file, and a line now and then while a large
// file is read.
class TProgressPrinter {
 public:
  TProgressPrinter(bool terminal, const char* verb)
      : terminal_(terminal),
        verb_(verb),
        width_(terminal ? TerminalWidth() : 80),
        last_(std::chrono::steady_clock::now()) {}

  void operator()(const TPackProgress& progress) {
    const auto now = std::chrono::steady_clock::now();
    const bool deltas = progress.Stage == TPackStage::Deltas;
    const std::string counts = std::string(deltas ? "deltas [" : "[") +
                               std::to_string(progress.FilesDone) + "/" +
                               std::to_string(progress.FilesTotal) + "] ";
    const std::string bytes =
        FormatBytes(progress.BytesDone) + " of " + FormatBytes(progress.BytesTotal);
    const bool file_done = progress.Event == TPackProgress::TEvent::FileDone;
    if (terminal_) {
      if (!(file_done && progress.FilesDone == progress.FilesTotal) &&
          now - last_ < std::chrono::milliseconds(100))
        return;
      last_ = now;
      const std::string head = counts + bytes + "  ";
      const size_t room = static_cast<size_t>(width_ - 1);
      std::string line = head + FitTail(progress.Name, room > head.size() ? room - head.size() : 0);
      const size_t columns = CountColumns(line);
      if (columns < drawn_) line += std::string(drawn_ - columns, ' ');
      drawn_ = CountColumns(line);
      std::cout << '\r' << line << std::flush;
    } else if (file_done && progress.Packed) {
      std::cout << counts << (deltas ? "made for" : verb_) << ' ' << progress.Name << '\n';
      last_ = now;
    } else if (!file_done && now - last_ >= std::chrono::seconds(5)) {
      std::cout << counts << bytes << "  " << progress.Name << '\n';
      last_ = now;
    }
  }

  // Clears the progress line so the report starts on an empty one.
  void Finish() {
    if (terminal_ && drawn_ > 0) std::cout << '\r' << std::string(drawn_, ' ') << '\r';
    std::cout << std::flush;
    drawn_ = 0;
  }

 private:
  bool terminal_;
  const char* verb_;
  int width_;
  size_t drawn_ = 0;
  std::chrono::steady_clock::time_point last_;
};

int RunBuild(const TArguments& args, bool terminal) {
  TPackBuildOptions options;
  options.ClientDir = args.Operands[0];
  options.OutDir = args.Operands[1];
  options.Preset = args.Preset;
  options.Jobs = args.Jobs;
  options.Force = args.Force;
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
  TProgressPrinter printer(terminal, "packed");
  options.OnProgress = [&](const TPackProgress& progress) { printer(progress); };
  std::cout << "quorpack: publishing " << options.ClientDir << " to " << options.OutDir
            << " (preset " << options.Preset << ", " << EffectiveJobs(options.Jobs) << " threads)\n"
            << std::flush;
  TPackBuildResult result;
  try {
    result = BuildPack(options);
  } catch (...) {
    printer.Finish();
    throw;
  }
  printer.Finish();

  for (const TPackSkipped& skipped : result.Skipped)
    std::cout << "skipped " << skipped.Name << ": " << skipped.Reason << '\n';
  for (const std::string& name : result.Removed) std::cout << "removed " << name << '\n';
  std::cout << result.Files << " files, " << FormatBytes(result.TotalSize) << " packed into "
            << FormatBytes(result.TotalArchiveSize) << ": " << result.Compressed.size()
            << " compressed (" << FormatBytes(result.CompressedSize) << "), " << result.Kept.size()
            << " unchanged, " << result.Removed.size() << " removed, " << result.Skipped.size()
            << " skipped\n";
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
            << options.OutDir << "/" << kPatchListFileName << "\n";
  if (result.Signature) {
    std::cout << "patch list signed: " << options.OutDir << "/" << kPatchListSignatureFileName
              << " (" << DescribeTerms(*result.Signature) << ")\n";
  }
  if (result.StaleSignatureRemoved) {
    std::cout << std::flush;
    std::cerr << "quorpack: warning: deleted " << options.OutDir << "/"
              << kPatchListSignatureFileName
              << ", which signed the old patch list: updaters that check signatures refuse the "
                 "new list until it is signed (build with --key)\n";
  }
  return kExitDone;
}

int RunVerify(const TArguments& args, bool terminal) {
  TProgressPrinter printer(terminal, "checked");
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
  std::cout << "signed " << args.Operands[1] << " as " << SignedKindName(signed_file.Terms.Kind)
            << " (" << DescribeTerms(signed_file.Terms) << "): " << signed_file.SignaturePath
            << '\n';
  return kExitDone;
}

int RunCommand(const TArguments& args, bool terminal) {
  if (args.Command == "build") return RunBuild(args, terminal);
  if (args.Command == "verify") return RunVerify(args, terminal);
  if (args.Command == "keygen") return RunKeygen(args);
  if (args.Command == "pubkey") return RunPubkey(args);
  return RunSign(args);
}

int Main(int argc, char** argv) {
  const bool terminal = PrepareConsole();
  TArguments args;
  try {
    args = ParseArguments(ProgramArguments(argc, argv));
  } catch (const TUsageError& error) {
    std::cerr << "quorpack: " << error.what() << "\n" << kSynopsis;
    return kExitUsage;
  }
  if (args.Help) {
    std::cout << kSynopsis << kDetails;
    return kExitDone;
  }
  try {
    return RunCommand(args, terminal);
  } catch (const TUnknownKindError& error) {
    std::cout << std::flush;
    std::cerr << "quorpack: " << error.what() << "\n" << kSynopsis;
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
