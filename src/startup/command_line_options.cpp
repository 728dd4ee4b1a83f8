#include "startup/command_line_options.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "startup/platform_help.h"

namespace quor {
namespace {

constexpr TOptionSpec kCommonOptionTable[] = {
    {"quiet", 'q', "", "no progress: only errors and the results asked for"},
    {"verbose", 'v', "", "a line per file or step as well"},
    {"help", 'h', "", "this text"},
    {"version", '\0', "", "the version, the build date and the libraries' versions"},
};

std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// "A", "A and B", "A, B and C".
std::string Enumeration(const std::vector<std::string_view>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += i + 1 == words.size() ? " and " : ", ";
    text += words[i];
  }
  return text;
}

// Edits (insertion, deletion, substitution, swap of neighbours) from `a` to `b`.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// Reads one command line against the program's tables and the common options.
class TReader {
 public:
  TReader(const TProgramSpec& program, const std::vector<std::string>& args)
      : program_(program), args_(args) {}

  TCommandLine Read() {
    bool operands_only = false;
    for (index_ = 1; index_ < args_.size(); ++index_) {
      const std::string& arg = args_[index_];
      if (operands_only || arg == "-" || !arg.starts_with('-')) {
        if (!operands_only && IsPlatformHelpArgument(arg)) {
          parsed_.Help = true;
        } else {
          positional_.push_back(arg);
        }
      } else if (arg == "--") {
        operands_only = true;
      } else if (arg.starts_with("--")) {
        ReadLong(arg);
      } else {
        ReadLetters(arg);
      }
    }
    SettleVerbosity();
    if (parsed_.Help || parsed_.Version) return parsed_;
    SettleCommand();
    return parsed_;
  }

 private:
  // Every option the program knows, its own first.
  std::vector<const TOptionSpec*> Known() const {
    std::vector<const TOptionSpec*> known;
    for (const TOptionSpec& option : program_.Options) known.push_back(&option);
    for (const TOptionSpec& option : kCommonOptions) known.push_back(&option);
    return known;
  }

  void ReadLong(const std::string& arg) {
    const size_t equals = arg.find('=');
    const std::string_view name =
        std::string_view(arg).substr(2, equals - std::min(equals, size_t{2}));
    const TOptionSpec* option = nullptr;
    std::vector<std::string_view> names;
    for (const TOptionSpec* known : Known()) {
      if (known->Name == name) option = known;
      names.push_back(known->Name);
    }
    if (!option) {
      const std::string_view nearest = NearestName(name, names);
      throw TUsageError("unknown option --" + std::string(name) +
                        (nearest.empty() ? "" : " (did you mean --" + std::string(nearest) + "?)"));
    }
    std::optional<std::string> value;
    if (equals != std::string::npos) {
      if (option->Value.empty()) throw TUsageError("--" + std::string(name) + " takes no value");
      value = arg.substr(equals + 1);
    } else if (!option->Value.empty()) {
      value = NextValue("--" + std::string(name));
    }
    Take(*option, std::move(value));
  }

  void ReadLetters(const std::string& arg) {
    for (size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      const TOptionSpec* option = nullptr;
      for (const TOptionSpec* known : Known()) {
        if (known->Letter != '\0' && known->Letter == letter) option = known;
      }
      if (!option) throw TUsageError("unknown option -" + std::string(1, letter));
      std::optional<std::string> value;
      if (!option->Value.empty()) {
        // The rest of the group is the value ("-j4"), else the next argument ("-j 4").
        value = at + 1 < arg.size() ? arg.substr(at + 1) : NextValue("-" + std::string(1, letter));
        at = arg.size();
      }
      Take(*option, std::move(value));
    }
  }

  std::string NextValue(const std::string& option) {
    if (index_ + 1 >= args_.size()) throw TUsageError(option + " needs a value");
    return args_[++index_];
  }

  void Take(const TOptionSpec& option, std::optional<std::string> value) {
    if (option.Name == "help") {
      parsed_.Help = true;
    } else if (option.Name == "version") {
      parsed_.Version = true;
    } else if (option.Name == "quiet") {
      quiet_ = true;
    } else if (option.Name == "verbose") {
      verbose_ = true;
    } else {
      parsed_.Given.push_back({option.Name, std::move(value)});
    }
  }

  void SettleVerbosity() {
    if (quiet_ && verbose_) throw TUsageError("--quiet and --verbose contradict each other");
    if (quiet_) parsed_.Verbosity = TVerbosity::Quiet;
    if (verbose_) parsed_.Verbosity = TVerbosity::Verbose;
  }

  void SettleCommand() {
    if (program_.Commands.empty()) {
      if (!positional_.empty()) throw TUsageError("unexpected argument '" + positional_[0] + "'");
      return;
    }
    if (positional_.empty()) throw TUsageError("no command given");
    parsed_.Command = positional_[0];
    const TCommandSpec* command = nullptr;
    std::vector<std::string_view> names;
    for (const TCommandSpec& known : program_.Commands) {
      if (known.Name == parsed_.Command) command = &known;
      names.push_back(known.Name);
    }
    if (!command) {
      const std::string_view nearest = NearestName(parsed_.Command, names);
      throw TUsageError("unknown command '" + parsed_.Command + "'" +
                        (nearest.empty() ? "" : " (did you mean " + std::string(nearest) + "?)"));
    }
    parsed_.Operands.assign(positional_.begin() + 1, positional_.end());
    const std::vector<std::string_view> operands = Words(command->Operands);
    if (parsed_.Operands.size() < operands.size())
      throw TUsageError(parsed_.Command + " needs " + Enumeration(operands));
    if (parsed_.Operands.size() > operands.size()) {
      throw TUsageError(
          parsed_.Command +
          (operands.empty() ? " takes no operands" : " takes " + Enumeration(operands) + " only") +
          ", not also '" + parsed_.Operands[operands.size()] + "'");
    }
    for (const TCommandLine::TGiven& given : parsed_.Given) {
      const TOptionSpec* option = nullptr;
      for (const TOptionSpec& known : program_.Options) {
        if (known.Name == given.Name) option = &known;
      }
      const std::vector<std::string_view> takers = Words(option->Commands);
      if (!takers.empty() && std::find(takers.begin(), takers.end(), command->Name) == takers.end())
        throw TUsageError(parsed_.Command + " does not take --" + std::string(given.Name));
    }
  }

  const TProgramSpec& program_;
  const std::vector<std::string>& args_;
  size_t index_ = 1;
  std::vector<std::string> positional_;
  bool quiet_ = false;
  bool verbose_ = false;
  TCommandLine parsed_;
};

// "--name VALUE" or "-l, --name VALUE".
std::string OptionForm(const TOptionSpec& option) {
  std::string form = option.Letter != '\0' ? std::string("-") + option.Letter + ", " : "";
  form += "--" + std::string(option.Name);
  if (!option.Value.empty()) form += " " + std::string(option.Value);
  return form;
}

}  // namespace

const std::span<const TOptionSpec> kCommonOptions = kCommonOptionTable;

bool TCommandLine::Has(std::string_view name) const {
  return std::any_of(Given.begin(), Given.end(),
                     [&](const TGiven& given) { return given.Name == name; });
}

std::optional<std::string> TCommandLine::Value(std::string_view name) const {
  for (auto given = Given.rbegin(); given != Given.rend(); ++given) {
    if (given->Name == name) return given->Value;
  }
  return std::nullopt;
}

TCommandLine ParseCommandLine(const TProgramSpec& program, const std::vector<std::string>& args) {
  return TReader(program, args).Read();
}

bool SwitchGiven(const std::vector<std::string>& args, std::string_view name) {
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) {
    if (args[i].starts_with("--") && std::string_view(args[i]).substr(2) == name) return true;
  }
  return false;
}

int64_t ParseNumberOption(std::string_view option, std::string_view text, int64_t low,
                          int64_t high) {
  int64_t value = -1;
  const char* end = text.data() + text.size();
  const bool digits =
      !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (!digits || error != std::errc() || stop != end || value < low || value > high) {
    throw TUsageError("--" + std::string(option) + " takes a number from " + std::to_string(low) +
                      " to " + std::to_string(high) + ", not '" + std::string(text) + "'");
  }
  return value;
}

std::string OptionsHelp(std::span<const TOptionSpec> options) {
  constexpr size_t kHelpColumn = 22;
  std::string text;
  const auto add = [&](const TOptionSpec& option) {
    std::string line = "  " + OptionForm(option);
    if (line.size() + 1 > kHelpColumn) {
      text += line + "\n";
      line.clear();
    }
    std::string_view help = option.Help;
    for (bool first = true; first || !help.empty(); first = false) {
      const size_t end = std::min(help.find('\n'), help.size());
      line.resize(kHelpColumn, ' ');
      text += line + std::string(help.substr(0, end)) + "\n";
      line.clear();
      help.remove_prefix(std::min(end + 1, help.size()));
    }
  };
  for (const TOptionSpec& option : options) add(option);
  for (const TOptionSpec& option : kCommonOptions) add(option);
  return text;
}

std::string CommandSynopsis(const TProgramSpec& program, const TCommandSpec& command) {
  constexpr size_t kWidth = 80;
  std::string head = "  " + std::string(program.Name) + " " + std::string(command.Name);
  // Lines after the first start under the operands.
  const std::string indent(head.size() + 1, ' ');
  for (const std::string_view operand : Words(command.Operands)) head += " " + std::string(operand);
  std::string text = head;
  size_t line_start = 0;
  for (const TOptionSpec& option : program.Options) {
    const std::vector<std::string_view> takers = Words(option.Commands);
    if (!takers.empty() && std::find(takers.begin(), takers.end(), command.Name) == takers.end())
      continue;
    std::string item = "[--" + std::string(option.Name);
    if (!option.Value.empty()) item += " " + std::string(option.Value);
    item += "]";
    if (text.size() - line_start + 1 + item.size() > kWidth) {
      text += "\n";
      line_start = text.size();
      text += indent.substr(1);
    }
    text += " " + item;
  }
  return text + "\n";
}

std::string_view NearestName(std::string_view given, std::span<const std::string_view> candidates) {
  std::string_view best;
  size_t best_distance = std::max<size_t>(1, given.size() / 3) + 1;
  for (const std::string_view candidate : candidates) {
    const size_t distance = EditDistance(given, candidate);
    if (distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  if (!best.empty() || given.size() < 2) return best;
  std::string_view begun;
  for (const std::string_view candidate : candidates) {
    if (!candidate.starts_with(given)) continue;
    if (!begun.empty()) return {};  // more than one: no guess
    begun = candidate;
  }
  return begun;
}

}  // namespace quor
