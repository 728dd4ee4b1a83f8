#include "startup/command_line_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/program_version.h"

namespace quor {
namespace {

// A program without commands, as the console updater is.
constexpr TOptionSpec kUpdaterOptions[] = {
    {"options", '\0', "FILE", "the options document"},
    {"connections", '\0', "N", "archives at once"},
    {"full-check", '\0', "", "read every file"},
    {"retry", '\0', "N", "answer Retry N times"},
    {"retry-delay", '\0', "S", "first pause"},
};
constexpr TProgramSpec kUpdater{"updater", kUpdaterOptions};

// A program with commands, as the packer is.
constexpr TOptionSpec kPackerOptions[] = {
    {"jobs", 'j', "N", "threads", "build verify"},
    {"force", '\0', "", "compress again", "build"},
    {"key", '\0', "KEYFILE", "sign", "build"},
};
constexpr TCommandSpec kPackerCommands[] = {
    {"build", "CLIENT_DIR OUT_DIR"},
    {"verify", "CLIENT_DIR PATCHLIST"},
    {"keygen", "KEYFILE"},
};
constexpr TProgramSpec kPacker{"packer", kPackerOptions, kPackerCommands};

std::vector<std::string> Args(const std::vector<std::string>& args) {
  std::vector<std::string> line = {"/path/to/program"};
  for (const std::string& arg : args) line.push_back(arg);
  return line;
}

// What a command line comes to, as one line: the command and its operands, then each
// option given with its value, and the common switches.
std::string Summary(const TCommandLine& line) {
  std::string text = line.Command;
  for (const std::string& operand : line.Operands) text += " <" + operand + ">";
  for (const TCommandLine::TGiven& given : line.Given)
    text += " " + std::string(given.Name) + (given.Value ? "=" + *given.Value : "");
  if (line.Help) text += " +help";
  if (line.Version) text += " +version";
  if (line.Verbosity == TVerbosity::Quiet) text += " +quiet";
  if (line.Verbosity == TVerbosity::Verbose) text += " +verbose";
  return text;
}

TEST(CommandLineOptions, EveryFormOfAnOptionReadsTheSame) {
  const struct {
    const TProgramSpec* program;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {&kUpdater, {}, ""},
      {&kUpdater, {"--connections", "4"}, " connections=4"},
      {&kUpdater, {"--connections=4"}, " connections=4"},
      {&kUpdater, {"--options=a=b.xml"}, " options=a=b.xml"},  // the first '=' splits
      {&kUpdater, {"--options="}, " options="},                // an empty value is a value
      {&kUpdater, {"--options", "-odd-name.xml"}, " options=-odd-name.xml"},
      {&kUpdater,
       {"--full-check", "--retry", "2", "--retry-delay=1"},
       " full-check retry=2 retry-delay=1"},
      {&kUpdater, {"-q"}, " +quiet"},
      {&kUpdater, {"--quiet"}, " +quiet"},
      {&kUpdater, {"-v"}, " +verbose"},
      {&kUpdater, {"--verbose", "--verbose"}, " +verbose"},
      {&kUpdater, {"-h"}, " +help"},
      {&kUpdater, {"--help"}, " +help"},
      {&kUpdater, {"--version"}, " +version"},
      {&kPacker, {"build", "in", "out"}, "build <in> <out>"},
      {&kPacker, {"--jobs", "3", "build", "in", "out"}, "build <in> <out> jobs=3"},
      {&kPacker, {"build", "in", "--jobs=3", "out", "--force"}, "build <in> <out> jobs=3 force"},
      {&kPacker, {"build", "in", "out", "-j", "3"}, "build <in> <out> jobs=3"},
      {&kPacker, {"build", "in", "out", "-j3"}, "build <in> <out> jobs=3"},
      {&kPacker, {"build", "in", "out", "-qj3"}, "build <in> <out> jobs=3 +quiet"},
      {&kPacker, {"build", "--", "-in", "--out"}, "build <-in> <--out>"},
      {&kPacker, {"build", "-", "out"}, "build <-> <out>"},
      {&kPacker, {"--help"}, " +help"},  // no command needed
      {&kPacker, {"bogus", "--help"}, " +help"},
      {&kPacker, {"--version"}, " +version"},
      {&kPacker,
       {"verify", "a", "b", "--jobs", "1", "--jobs", "2"},
       "verify <a> <b> jobs=1 jobs=2"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += " [" + arg + "]";
    SCOPED_TRACE(joined);
    EXPECT_EQ(Summary(ParseCommandLine(*c.program, Args(c.args))), c.expected);
  }
  // The last value given counts.
  EXPECT_EQ(ParseCommandLine(kPacker, Args({"verify", "a", "b", "--jobs", "1", "--jobs", "2"}))
                .Value("jobs"),
            "2");
  EXPECT_EQ(ParseCommandLine(kUpdater, Args({})).Value("jobs"), std::nullopt);
}

TEST(CommandLineOptions, AWrongCommandLineIsToldInOneLine) {
  const struct {
    const TProgramSpec* program;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {&kUpdater, {"--conections=4"}, "unknown option --conections (did you mean --connections?)"},
      {&kUpdater,
       {"--connection", "4"},
       "unknown option --connection (did you mean --connections?)"},
      {&kUpdater, {"--retyr", "2"}, "unknown option --retyr (did you mean --retry?)"},
      {&kUpdater,
       {"--retry-dealy=1"},
       "unknown option --retry-dealy (did you mean --retry-delay?)"},
      {&kUpdater, {"--verbos"}, "unknown option --verbos (did you mean --verbose?)"},
      {&kUpdater, {"--quite"}, "unknown option --quite (did you mean --quiet?)"},
      {&kUpdater, {"--full"}, "unknown option --full (did you mean --full-check?)"},
      {&kUpdater, {"--colour"}, "unknown option --colour"},
      {&kUpdater, {"--"}, ""},  // nothing after it: fine
      {&kUpdater, {"-x"}, "unknown option -x"},
      {&kUpdater, {"-qx"}, "unknown option -x"},
      {&kUpdater, {"--connections"}, "--connections needs a value"},
      {&kUpdater, {"--full-check=yes"}, "--full-check takes no value"},
      {&kUpdater, {"--help=me"}, "--help takes no value"},
      {&kUpdater, {"-q", "-v"}, "--quiet and --verbose contradict each other"},
      {&kUpdater, {"stray"}, "unexpected argument 'stray'"},
      {&kUpdater, {"--", "--full-check"}, "unexpected argument '--full-check'"},
      {&kPacker, {}, "no command given"},
      {&kPacker, {"--jobs", "2"}, "no command given"},
      {&kPacker, {"biuld", "a", "b"}, "unknown command 'biuld' (did you mean build?)"},
      {&kPacker, {"veriyf", "a", "b"}, "unknown command 'veriyf' (did you mean verify?)"},
      {&kPacker, {"publish", "a", "b"}, "unknown command 'publish'"},
      {&kPacker, {"build", "a"}, "build needs CLIENT_DIR and OUT_DIR"},
      {&kPacker, {"build", "a", "b", "c"}, "build takes CLIENT_DIR and OUT_DIR only, not also 'c'"},
      {&kPacker, {"keygen"}, "keygen needs KEYFILE"},
      {&kPacker, {"verify", "a", "b", "--force"}, "verify does not take --force"},
      {&kPacker, {"keygen", "k", "-j", "2"}, "keygen does not take --jobs"},
      {&kPacker, {"keygen", "k", "--key", "x"}, "keygen does not take --key"},
      {&kPacker, {"build", "a", "b", "-j"}, "-j needs a value"},
      {&kPacker, {"build", "a", "b", "--job=2"}, "unknown option --job (did you mean --jobs?)"},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) joined += " [" + arg + "]";
    SCOPED_TRACE(joined);
    try {
      ParseCommandLine(*c.program, Args(c.args));
      EXPECT_STREQ(c.message, "");
    } catch (const TUsageError& error) {
      EXPECT_EQ(error.what(), std::string(c.message));
    }
  }
}

TEST(CommandLineOptions, NumbersAreDigitsWithinTheirRange) {
  EXPECT_EQ(ParseNumberOption("jobs", "1", 1, 16), 1);
  EXPECT_EQ(ParseNumberOption("jobs", "16", 1, 16), 16);
  EXPECT_EQ(ParseNumberOption("jobs", "007", 1, 16), 7);
  for (const char* text :
       {"", "0", "17", "-1", "+3", " 4", "4 ", "4x", "0x4", "1e1", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    try {
      ParseNumberOption("jobs", text, 1, 16);
      ADD_FAILURE() << "accepted";
    } catch (const TUsageError& error) {
      EXPECT_EQ(error.what(),
                "--jobs takes a number from 1 to 16, not '" + std::string(text) + "'");
    }
  }
}

TEST(CommandLineOptions, ASwitchIsSeenInACommandLineThatDoesNotReadOnlyBeforeOperands) {
  const struct {
    std::vector<std::string> args;
    bool given;
  } kCases[] = {
      {{"quorpack", "build", "--jsn", "--json"}, true},
      {{"quorpack", "--json=yes", "--bogus"}, false},
      {{"quorpack", "build", "--", "--json"}, false},
      {{"--json", "build"}, false},  // element 0 is the program
      {{"quorpack", "-json"}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(SwitchGiven(c.args, "json"), c.given);
  }
}

TEST(CommandLineOptions, NearestNameIsAFewEditsAwayOrTheOneItBegins) {
  const std::vector<std::string_view> names = {"connections", "max-speed",   "full-check",
                                               "retry",       "retry-delay", "help"};
  const struct {
    const char* given;
    const char* nearest;
  } cases[] = {
      {"connectoins", "connections"},   // two letters swapped
      {"conections", "connections"},    // one dropped
      {"connectionss", "connections"},  // one added
      {"max-sped", "max-speed"},
      {"maxspeed", "max-speed"},
      {"retry-", "retry"},
      {"retrydelay", "retry-delay"},
      {"he", "help"},  // begins only "help"
      {"re", ""},      // begins two names: no guess
      {"speed", ""},   // too far from max-speed
      {"x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(NearestName(c.given, names), c.nearest);
  }
}

TEST(CommandLineOptions, TheHelpListsEveryOptionOnceAndKeepsItsLines) {
  const std::string help = OptionsHelp(kPackerOptions);
  EXPECT_EQ(help,
            "  -j, --jobs N        threads\n"
            "  --force             compress again\n"
            "  --key KEYFILE       sign\n"
            "  -q, --quiet         no progress: only errors and the results asked for\n"
            "  -v, --verbose       a line per file or step as well\n"
            "  -h, --help          this text\n"
            "  --version           the version, the build date and the libraries' versions\n");
  constexpr TOptionSpec kLong[] = {{"delta-max-size", '\0', "MIB", "first line\nsecond line"}};
  EXPECT_EQ(OptionsHelp(kLong).substr(0, OptionsHelp(kLong).find("  -q")),
            "  --delta-max-size MIB\n"
            "                      first line\n"
            "                      second line\n");
}

TEST(CommandLineOptions, ASynopsisNamesTheOptionsOfItsCommandOnly) {
  EXPECT_EQ(CommandSynopsis(kPacker, kPackerCommands[0]),
            "  packer build CLIENT_DIR OUT_DIR [--jobs N] [--force] [--key KEYFILE]\n");
  EXPECT_EQ(CommandSynopsis(kPacker, kPackerCommands[1]),
            "  packer verify CLIENT_DIR PATCHLIST [--jobs N]\n");
  EXPECT_EQ(CommandSynopsis(kPacker, kPackerCommands[2]), "  packer keygen KEYFILE\n");
  // Past 80 columns the options go on under the first.
  constexpr TOptionSpec kMany[] = {{"first-long-option", '\0', "VALUE", ""},
                                   {"second-long-option", '\0', "VALUE", ""},
                                   {"third-long-option", '\0', "VALUE", ""}};
  constexpr TCommandSpec kCommand[] = {{"run", "A B"}};
  const std::string synopsis = CommandSynopsis({"program", kMany, kCommand}, kCommand[0]);
  EXPECT_EQ(synopsis,
            "  program run A B [--first-long-option VALUE] [--second-long-option VALUE]\n"
            "              [--third-long-option VALUE]\n");
}

TEST(ProgramVersion, NamesTheProgramAndEveryLibrary) {
  const std::string text = VersionText("quorpack");
  EXPECT_TRUE(text.starts_with("quorpack 1.0 (built 2")) << text;
  for (const char* library :
       {"\nliblzma 5.", "\nlibzstd 1.", "\nlibsodium 1.", "\npugixml 1.", "\nTLS: "}) {
    EXPECT_NE(text.find(library), std::string::npos) << library << " in " << text;
  }
}

}  // namespace
}  // namespace quor
