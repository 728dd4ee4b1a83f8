#include "pack_arguments.h"

#include "pack/pack_deltas.h"

namespace quor::pack {
namespace {

constexpr unsigned kMaxDeltaHistory = 1000;
constexpr int64_t kMiB = int64_t{1} << 20;
// 1 TiB: the difference form has no bound of its own; this only keeps the number sane.
constexpr int64_t kMaxDeltaMiB = int64_t{1} << 20;

constexpr TOptionSpec kOptions[] = {
    {"preset", '\0', "N",
     "LZMA preset, 0 (fastest) to 9 (smallest); default 6. A\n"
     "different preset than the last build's compresses every\n"
     "file again.",
     "build"},
    {"jobs", '\0', "N", "threads; default one per processor", "build verify"},
    {"force", '\0', "", "compress every file again", "build"},
    {"delta-history", '\0', "K",
     "make deltas from the versions of the last K publications\n"
     "(0 to 1000); default 3. 0: no deltas, and the kept\n"
     "versions are deleted.",
     "build"},
    {"delta-max-size", '\0', "MIB",
     "no deltas for files larger than MIB MiB, as old or new\n"
     "version (1 to 1048576); default 65536 (64 GiB)",
     "build"},
    {"delta-form", '\0', "FORM",
     "which deltas to make: smaller (the default), for each older\n"
     "version the smaller of the difference form and (files up to\n"
     "128 MiB with their older version) the zstd form; zstd, that\n"
     "form only, up to 1 GiB, which updaters from before the\n"
     "difference form also take; diff, the difference form only",
     "build"},
    {"follow-links", '\0', "",
     "publish symbolic links to files outside CLIENT_DIR as those\n"
     "files (by default they are skipped)",
     "build"},
    {"key", '\0', "KEYFILE", "sign the patch list with the secret key in KEYFILE", "build"},
    {"delete", '\0', "",
     "remove from DEST what the publication no longer holds, once\nthe new list is in place",
     "publish"},
    {"dry-run", '\0', "",
     "say what would be done and change nothing: build compresses\n"
     "every file and makes every delta to know their sizes, but\n"
     "writes nothing in OUT_DIR; publish says what it would copy\n"
     "and remove",
     "build publish"},
    {"json", '\0', "",
     "JSON lines on standard output, the texts on standard error:\n"
     "progress now and then, and one result object at the end (see\n"
     "the README)"},
    {"expires", '\0', "DAYS",
     "the signature stops counting DAYS days (0 to 36500) after\n"
     "it is made; sign again before then. Default: it never\n"
     "expires.",
     "build sign"},
    {"kind", '\0', "KIND",
     "what FILE is: patchlist, options or updater; default: told\n"
     "by its content",
     "sign"},
};

constexpr TCommandSpec kCommands[] = {
    {"build", "CLIENT_DIR OUT_DIR"}, {"verify", "CLIENT_DIR PATCHLIST"},
    {"keygen", "KEYFILE"},           {"pubkey", "KEYFILE"},
    {"sign", "KEYFILE FILE"},        {"publish", "OUT_DIR DEST"},
};

constexpr TProgramSpec kProgram{"quorpack", kOptions, kCommands};

constexpr const char* kCommandsHelp =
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
    "        A symbolic link to a file inside CLIENT_DIR is published as that file;\n"
    "        one to a file outside it only with --follow-links. Links to folders are\n"
    "        never followed. The report names every link followed or skipped. Below\n"
    "        OUT_DIR nothing is followed: a link in the place of a folder the build\n"
    "        works in stops it, naming the link.\n"
    "        With --key it also writes OUT_DIR/patchlist.xml.sig, on every build.\n"
    "        With --dry-run it names what it would compress, make deltas for and\n"
    "        remove, and the bytes the published folder would change by.\n"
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
    "publish copies the publication OUT_DIR built to DEST (the folder or mount players\n"
    "        are served from): the archives and deltas first, the patch list after them,\n"
    "        its signature last, each under a fresh name renamed into place, each dated\n"
    "        as in OUT_DIR. A player who fetches the list meanwhile finds every archive it\n"
    "        names. Files DEST already has with the same size and date are left.\n"
    "\n"
    "Progress: on a terminal one line with the files and bytes done, the rate and the\n"
    "time left; in a log or a pipe that line every few seconds. --verbose adds a line\n"
    "per file compressed or checked; --quiet leaves out the progress and the summary.\n"
    "\n";

constexpr const char* kExitCodesHelp =
    "\n"
    "Exit codes: 0 done (verify: every file matches), 1 failed (verify: a file is\n"
    "missing, differs or cannot be read), 2 usage error (sign: the kind of FILE cannot\n"
    "be told from its content; give --kind).\n";

TSignedKind ParseKind(const std::string& text) {
  for (const TSignedKind kind :
       {TSignedKind::PatchList, TSignedKind::Options, TSignedKind::Updater}) {
    if (SignedKindName(kind) == text) return kind;
  }
  throw TUsageError("--kind takes patchlist, options or updater, not '" + text + "'");
}

TDeltaForms ParseDeltaForms(const std::string& text) {
  if (text == "smaller") return TDeltaForms::Smaller;
  if (text == "zstd") return TDeltaForms::ZstdOnly;
  if (text == "diff") return TDeltaForms::DiffOnly;
  throw TUsageError("--delta-form takes smaller, zstd or diff, not '" + text + "'");
}

template <class TNumber>
TNumber Number(const TCommandLine& line, std::string_view option, int64_t low, int64_t high,
               TNumber fallback) {
  const std::optional<std::string> text = line.Value(option);
  return text ? static_cast<TNumber>(ParseNumberOption(option, *text, low, high)) : fallback;
}

}  // namespace

TArguments ReadArguments(const std::vector<std::string>& args) {
  const TCommandLine line = ParseCommandLine(kProgram, args);
  TArguments parsed;
  parsed.Help = line.Help;
  parsed.Version = line.Version;
  parsed.Verbosity = line.Verbosity;
  parsed.Command = line.Command;
  parsed.Operands = line.Operands;
  parsed.Preset = Number<uint32_t>(line, "preset", 0, 9, 6);
  parsed.Jobs = Number<unsigned>(line, "jobs", 1, 1024, 0);
  parsed.Force = line.Has("force");
  parsed.FollowLinks = line.Has("follow-links");
  parsed.Delete = line.Has("delete");
  parsed.DryRun = line.Has("dry-run");
  parsed.Json = line.Has("json");
  parsed.DeltaHistory = Number<unsigned>(line, "delta-history", 0, kMaxDeltaHistory, 3);
  parsed.DeltaMaxBytes =
      Number<int64_t>(line, "delta-max-size", 1, kMaxDeltaMiB, kDefaultPackDeltaMaxBytes / kMiB) *
      kMiB;
  if (const std::optional<std::string> form = line.Value("delta-form"))
    parsed.DeltaForms = ParseDeltaForms(*form);
  if (const std::optional<std::string> key = line.Value("key")) {
    if (key->empty()) throw TUsageError("--key needs a file name");
    parsed.KeyFile = *key;
  }
  if (line.Has("expires"))
    parsed.ExpiresDays = Number<uint32_t>(line, "expires", 0, kMaxExpiresDays, 0);
  if (const std::optional<std::string> kind = line.Value("kind")) parsed.Kind = ParseKind(*kind);
  if (parsed.Command == "build" && parsed.ExpiresDays && parsed.KeyFile.empty())
    throw TUsageError("--expires needs --key: only a signature expires");
  return parsed;
}

std::string Synopsis() {
  std::string text = "Usage:\n";
  for (const TCommandSpec& command : kCommands) text += CommandSynopsis(kProgram, command);
  return text + "  quorpack --help | --version\n";
}

std::string HelpText() {
  return Synopsis() + kCommandsHelp + OptionsHelp(kOptions) + kExitCodesHelp;
}

}  // namespace quor::pack
