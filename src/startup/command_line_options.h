#pragma once
// The options of the console programs, read the way the standard tools read theirs: long
// options as "--name value" or "--name=value", single-letter switches ("-q", grouped as
// "-qv"), "--" before operands that begin with a dash, and a usage error that names the
// nearest option or command when a name is mistyped. Each program describes what it takes
// in tables; this reader and the help text both come from them.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

struct TOptionSpec {
  std::string_view Name;   // the long name, without "--"
  char Letter = '\0';      // the single-letter form, if any
  std::string_view Value;  // what its value is called in the help ("N", "FILE"); empty: a switch
  std::string_view Help;   // lines separated by '\n'
  // The commands that take it, separated by spaces; empty: every command (and a program
  // without commands).
  std::string_view Commands = {};
};

struct TCommandSpec {
  std::string_view Name;
  std::string_view Operands;  // their names, separated by spaces
};

struct TProgramSpec {
  std::string_view Name;  // as messages name the program
  std::span<const TOptionSpec> Options;
  // Empty: the program has no commands and no operands.
  std::span<const TCommandSpec> Commands = {};
};

// The options every console program takes besides its own; ParseCommandLine reads them too.
// --quiet and --verbose say how much a program prints; --help and --version end it.
extern const std::span<const TOptionSpec> kCommonOptions;

// A command line that cannot be run: what is wrong, in one line.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TVerbosity { Quiet, Normal, Verbose };

struct TCommandLine {
  std::string Command;
  std::vector<std::string> Operands;
  struct TGiven {
    std::string_view Name;  // the long name, from the table
    std::optional<std::string> Value;
  };
  std::vector<TGiven> Given;  // in the order given
  bool Help = false;          // --help, -h (and "/?" where that is the custom)
  bool Version = false;       // --version
  TVerbosity Verbosity = TVerbosity::Normal;

  bool Has(std::string_view name) const;
  // The value given last for the option, if it was given.
  std::optional<std::string> Value(std::string_view name) const;
};

// Reads the arguments after the program's own name (element 0 is skipped). Throws
// TUsageError on an unknown or misplaced option, a missing or unwanted value, an unknown
// command and operands that do not fit it. With --help or --version the command and its
// operands are not required.
TCommandLine ParseCommandLine(const TProgramSpec& program, const std::vector<std::string>& args);

// True when the switch --`name` is among the arguments before any "--" (element 0 is
// skipped): how a program that was asked for a form of output keeps to it when the rest of
// its command line cannot be read.
bool SwitchGiven(const std::vector<std::string>& args, std::string_view name);

// The value of a numeric option: decimal digits only, within [low, high].
int64_t ParseNumberOption(std::string_view option, std::string_view text, int64_t low,
                          int64_t high);

// The options' part of the help: one entry per option of `options`, the program's own
// followed by the common ones.
std::string OptionsHelp(std::span<const TOptionSpec> options);

// The synopsis line of a command: "NAME COMMAND OPERANDS [--option VALUE]...", wrapped
// at 80 columns.
std::string CommandSynopsis(const TProgramSpec& program, const TCommandSpec& command);

// The name in `candidates` that `given` is most likely a misspelling of: within a third
// of its length in edits (a letter added, dropped, changed or two swapped), or the one
// name it begins; empty when none is that close.
std::string_view NearestName(std::string_view given, std::span<const std::string_view> candidates);

}  // namespace quor
