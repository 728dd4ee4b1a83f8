// quorupdater-cli: one update run without a window, for scripts, Linux installations
// and tests. Exit codes: 0 done (or handed over to a new updater), 1 failed,
// 2 cancelled, 3 another updater is working on the installation, 64 usage error.

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "config/updater_options.h"
#include "console_host.h"
#include "console_texts.h"
#include "engine/end_reason.h"
#include "engine/file_names.h"
#include "engine/update_engine.h"
#include "json_lines.h"
#include "launch/game_launch.h"
#include "launch/launch_texts.h"
#include "shell/console_control.h"
#include "shell/console_kind.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/text_utils.h"
#include "startup/command_line_modes.h"
#include "startup/command_line_options.h"
#include "startup/platform_help.h"
#include "startup/program_arguments.h"
#include "startup/program_version.h"
#include "startup/startup_texts.h"

namespace quor::cli {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 2;
constexpr int kExitLocked = 3;
constexpr int kExitUsage = 64;

constexpr TOptionSpec kOptions[] = {
    {"options", '\0', "FILE", "options document (default: this program's name with .xml)"},
    {"home", '\0', "DIR", "the installation folder (default: this program's folder)"},
    {"full-check", '\0', "", "read every file, whatever its recorded date"},
    {"connections", '\0', "N",
     "archives downloading at once, 1-16 (default: the options'\n<connections>, else 4)"},
    {"max-speed", '\0', "KIB",
     "download speed limit in KiB/s over all connections, 0 for\nnone (default: the options' "
     "<max_speed>)"},
    {"no-deltas", '\0', "", "fetch changed files as whole archives, never as deltas"},
    {"dry-run", '\0', "",
     "decide every file and print the update's plan (files, bytes to\ndownload, disk needed "
     "and free), then stop: nothing is written"},
    {"start-game", '\0', "", "start the game program after a successful run"},
    {"retry", '\0', "N",
     "without a terminal: answer Retry to the first N questions,\neach after a pause (see "
     "--retry-delay)"},
    {"retry-delay", '\0', "S",
     "the pause before the first retry, 0 to 3600 s (default 2);\neach next one is twice the "
     "last, up to 5 minutes"},
    {"cancel-on-error", '\0', "", "without a terminal: answer Cancel to every question"},
    {"json", '\0', "",
     "JSON lines on standard output, the texts on standard error: the\nprogress, the plan and one "
     "result object at the end (see the\nREADME); questions are answered as without a terminal"},
};
constexpr TProgramSpec kProgram{"quorupdater-cli", kOptions};

constexpr const char* kUsageLine = "Usage: quorupdater-cli [OPTIONS]\n";

constexpr const char* kAbout =
    "Brings the game installation in line with the operator's patch list.\n\n";

constexpr const char* kModesAndExitCodes =
    "\n"
    "On a terminal the run shows its status and two progress bars and asks its\n"
    "questions there; in a log, a pipe or with TERM=dumb it prints plain lines.\n"
    "Ctrl+C, SIGTERM and SIGHUP (on Windows also Ctrl+Break and closing the console)\n"
    "cancel the run the way the window's Cancel button does.\n"
    "\n"
    "Maintenance modes (first argument): /? (version and help), /clean (forget the\n"
    "stored state), /update and /delete (used when a newer updater replaces the window\n"
    "program).\n"
    "\n"
    "This program does not replace itself: the options' <updater> names the window\n"
    "program. A newer console updater is installed the way this one was (as one of the\n"
    "client's listed files, or by the system's package manager).\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 2 cancelled, 3 another updater is working on this\n"
    "installation, 64 usage error.\n";

std::string UsageText() {
  return std::string(kUsageLine) + kAbout + OptionsHelp(kOptions) + kModesAndExitCodes;
}

struct TFlags {
  std::string OptionsFile;
  std::string Home;
  bool FullCheck = false;
  bool StartGame = false;
  int Retries = 0;
  int RetryDelaySeconds = 2;
  int Connections = 0;
  std::optional<int> MaxSpeedKiB;
  bool NoDeltas = false;
  bool DryRun = false;
  bool CancelOnError = false;
  bool Json = false;
  TVerbosity Verbosity = TVerbosity::Normal;
  bool Help = false;
  bool Version = false;
};

int NumberFlag(const TCommandLine& line, std::string_view option, int low, int high, int fallback) {
  const std::optional<std::string> text = line.Value(option);
  return text ? static_cast<int>(ParseNumberOption(option, *text, low, high)) : fallback;
}

TFlags ParseFlags(const std::vector<std::string>& args) {
  const TCommandLine line = ParseCommandLine(kProgram, args);
  TFlags flags;
  flags.Help = line.Help;
  flags.Version = line.Version;
  flags.Verbosity = line.Verbosity;
  flags.OptionsFile = line.Value("options").value_or("");
  flags.Home = line.Value("home").value_or("");
  flags.FullCheck = line.Has("full-check");
  flags.StartGame = line.Has("start-game");
  flags.NoDeltas = line.Has("no-deltas");
  flags.DryRun = line.Has("dry-run");
  flags.CancelOnError = line.Has("cancel-on-error");
  flags.Json = line.Has("json");
  flags.Retries = NumberFlag(line, "retry", 0, INT32_MAX, 0);
  flags.RetryDelaySeconds = NumberFlag(line, "retry-delay", 0, 3600, 2);
  flags.Connections = NumberFlag(line, "connections", 1, TOptions::kMaxConnections, 0);
  if (line.Has("max-speed")) flags.MaxSpeedKiB = NumberFlag(line, "max-speed", 0, 1 << 30, 0);
  return flags;
}

// With --json, the one result object of a program that ended before or beside a run.
void WriteFailure(bool json, const char* reason, const std::string& message, int exit_code) {
  if (!json) return;
  TRunOutcome outcome;
  outcome.End = "failed";
  outcome.Reason = reason;
  outcome.Message = message;
  outcome.ExitCode = exit_code;
  std::cout << ResultJson(outcome).Line() << std::flush;
}

// Reads the flags of an update run; an exit code when the program ends here (a usage error,
// the help text or the version).
std::optional<int> ReadFlags(const std::vector<std::string>& args, TFlags& flags) {
  try {
    flags = ParseFlags(args);
  } catch (const TUsageError& error) {
    std::cerr << "quorupdater-cli: " << error.what() << "\n"
              << kUsageLine << "Run 'quorupdater-cli --help' for the options.\n";
    // A command line that cannot be read still ends with a result object.
    WriteFailure(SwitchGiven(args, "json"), "usage", error.what(), kExitUsage);
    return kExitUsage;
  }
  if (flags.Help) {
    std::cout << UsageText();
    return kExitDone;
  }
  if (flags.Version) {
    std::cout << VersionText("quorupdater-cli");
    return kExitDone;
  }
  return std::nullopt;
}

// Loads the options document: the one given, or the one beside this program when it is
// there. False when the given one does not exist; a document that cannot be read is
// reported, and the update run then ends as failed.
bool LoadOptions(TUpdaterOptions& options, const std::string& given_file,
                 const std::string& own_path, bool json) {
  const std::string options_file =
      given_file.empty() ? ReplaceExtension(own_path, ".xml") : given_file;
  if (!given_file.empty() && !FileExists(options_file)) {
    const std::string message = "no options document at " + options_file;
    std::cerr << "quorupdater-cli: " << message << "\n";
    WriteFailure(json, "usage", message, kExitUsage);
    return false;
  }
  LoadLocalOptions(options, options_file, {});
  if (!options.LocalOptionsFault.empty())
    std::cerr << FormatText(ConsoleText(TConsoleText::OptionsUnreadable, options.Language),
                            {options_file, options.LocalOptionsFault})
              << "\n";
  return true;
}

// Performs the maintenance mode the first argument names; true when the program is to end.
bool RunMode(const std::vector<std::string>& args, TUpdaterOptions& options, TDateTime exe_date) {
  TCommandLineContext context;
  context.Args = args;
  context.Options = &options;
  context.ExeDate = exe_date;
  context.ShowHelp = [](std::string text) {
    // Where "/?" is the platform's own help (Windows), first what the window program shows;
    // elsewhere that text would speak of a registry, and the version line stands for it.
    if (IsPlatformHelpArgument("/?")) {
      for (char& c : text) c = c == '\r' ? '\n' : c;
      std::cout << text << "\n\n";
    } else {
      const std::string version = VersionText("quorupdater-cli");
      std::cout << version.substr(0, version.find('\n') + 1);
    }
    std::cout << UsageText();
  };
  return RunCommandLineMode(context);
}

// Where the program's own lines go: standard output, or with --json the errors' stream.
std::ostream& Out(const TFlags& flags) {
  return flags.Json ? std::cerr : std::cout;
}

// Settles the installation folder of this run and names it.
void ChooseInstallation(TUpdaterOptions& options, const TFlags& flags,
                        const std::string& own_path) {
  const bool dry_run = flags.DryRun;
  try {
    ApplyHomeDirRule(options, own_path, !dry_run);
  } catch (const std::exception& state_error) {
    std::cerr << FormatText(StartupText(TStartupText::StoredStateDamaged, options.Language),
                            {state_error.what()})
              << "\n";
  }
  // Another folder for this run only: the window program keeps the installation's own.
  if (!flags.Home.empty()) options.SetHomeDirForThisRun(FromFsPath(ToFsPath(flags.Home)));
  if (flags.Verbosity == TVerbosity::Quiet) return;
  Out(flags) << (options.Title.empty() ? kApplicationTitle : options.Title) << "\n"
             << FormatText(ConsoleText(TConsoleText::Installation, options.Language),
                           {options.HomeDir()})
             << "\n";
}

// Runs the update to its end. A stop request (Ctrl+C, SIGTERM, the console's closing)
// cancels the run the way the window's Cancel button does; at a question the host answers
// it itself.
void RunUntilEnd(TUpdateEngine& engine, TMainThreadDispatcher& dispatcher) {
  // The handlers may only note the request; a watcher turns it into a posted cancel. The
  // watcher is woken at the end of the run so that it never holds up the exit.
  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  bool finished = false;
  std::thread stop_watch([&] {
    std::unique_lock lock(watch_mutex);
    bool posted = false;
    while (!watch_wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished; })) {
      if (!posted && StopRequested()) {
        posted = true;
        dispatcher.Post([&] { engine.SetCancelled(true); });
      }
    }
  });

  if (StopRequested()) engine.SetCancelled(true);
  engine.RunUpdate(true);
  {
    const std::lock_guard lock(watch_mutex);
    finished = true;
  }
  watch_wake.notify_one();
  stop_watch.join();
}

// The exit code of a run that did not end in success, with what the user needs to know.
int ExitCodeOfUnfinishedRun(const TUpdateEngine& engine, TLanguage language, std::ostream& out) {
  switch (engine.LastEnd()) {
    case TRunEnd::HandedOver:
      out << FormatText(ConsoleText(TConsoleText::HandedOver, language), {engine.HandedOverTo()})
          << "\n";
      return kExitDone;
    case TRunEnd::Previewed:
      return kExitDone;
    case TRunEnd::Cancelled:
      return kExitCancelled;
    case TRunEnd::Locked:
      std::cerr << ConsoleText(TConsoleText::Locked, language) << "\n";
      return kExitLocked;
    default:
      return kExitFailed;
  }
}

// How the game's start went, as --json names it.
const char* LaunchWord(TLaunchResult result) {
  switch (result) {
    case TLaunchResult::Started:
      return "started";
    case TLaunchResult::AlreadyRunning:
      return "already-running";
    case TLaunchResult::ProgramMissing:
      return "missing";
    case TLaunchResult::ProgramRefused:
      return "refused";
    case TLaunchResult::StartFailed:
      break;
  }
  return "start-failed";
}

// Starts the game; the outcome gets how it went, and when it did not start, the failure.
int StartGame(const TUpdaterOptions& options, std::ostream& out, TRunOutcome& outcome) {
  const TLaunchOutcome launch = LaunchGame(options);
  if (!launch.RightsNote.empty()) std::cerr << launch.RightsNote << "\n";
  const auto text = [&](TLaunchText id) { return LaunchText(id, options.Language); };
  const std::string program = options.HomeDir() + options.RunProgram;
  outcome.Game = LaunchWord(launch.Result);
  std::string failure;
  switch (launch.Result) {
    case TLaunchResult::Started:
      out << FormatText(text(TLaunchText::Started), {program}) << "\n";
      return kExitDone;
    case TLaunchResult::AlreadyRunning:
      out << text(TLaunchText::AlreadyRunning) << "\n";
      return kExitDone;
    case TLaunchResult::ProgramMissing:
      failure = FormatText(text(TLaunchText::ProgramMissing), {program});
      break;
    case TLaunchResult::ProgramRefused:
      failure = FormatText(text(TLaunchText::ProgramRefused), {options.RunProgram});
      break;
    case TLaunchResult::StartFailed:
      failure = text(TLaunchText::StartFailed);
      break;
  }
  std::cerr << failure << "\n";
  outcome.End = "failed";
  outcome.Reason = "game-start";
  outcome.Message = failure;
  return kExitFailed;
}

// One update run with the terminal as its host, then the game when it was asked for.
int UpdateAndStart(TUpdaterOptions& options, const TFlags& flags, const TConsoleKind& console,
                   const std::string& own_path, TDateTime exe_date) {
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  SetMainDispatcher(dispatcher.get());
  THostSettings settings;
  // With JSON lines on standard output nobody answers at the terminal, and nothing is
  // drawn over.
  settings.Interactive = console.OutputIsTerminal && console.InputIsTerminal && !flags.Json;
  settings.DrawOver = console.CursorEscapes && !flags.Json;
  settings.Verbosity = flags.Verbosity;
  settings.Retries = flags.Retries;
  settings.RetryDelaySeconds = flags.RetryDelaySeconds;
  settings.CancelOnError = flags.CancelOnError;
  settings.Options = &options;
  settings.Json = flags.Json;
  TConsoleHost host(*dispatcher, settings);
  TUpdateEngine engine(options, host, *dispatcher, own_path, exe_date);
  host.Attach(&engine);
  engine.ForceFullCheck = flags.FullCheck;
  engine.Connections = flags.Connections;
  engine.MaxSpeedKiB = flags.MaxSpeedKiB;
  engine.DeltasAllowed = !flags.NoDeltas;
  engine.DryRun = flags.DryRun;
  // <updater> names the window program: this one must never hand over to it.
  engine.SelfUpdateAllowed = false;
  RunUntilEnd(engine, *dispatcher);
  dispatcher->ProcessPending();
  host.Finish();
  SetMainDispatcher(nullptr);

  std::ostream& out = Out(flags);
  const bool quiet = flags.Verbosity == TVerbosity::Quiet;
  if (const std::string summary =
          TransferSummary(engine.TransferTotals(), host.RunBytes(), options.Language);
      !summary.empty() && !quiet)
    out << summary << "\n";
  // Quiet, why a run did not succeed is still told.
  if (quiet && engine.LastEnd() != TRunEnd::Success && engine.LastEnd() != TRunEnd::Previewed &&
      !host.LastStatus().empty())
    std::cerr << host.LastStatus() << "\n";
  for (const std::string& name : engine.NotUpdatedFiles())
    std::cerr << FormatText(ConsoleText(TConsoleText::NotUpdated, options.Language), {name})
              << "\n";

  TRunOutcome outcome;
  outcome.End = RunEndWord(engine.LastEnd(), engine.TransferTotals());
  outcome.Reason = EndReasonWord(engine.LastEndReason());
  outcome.Message = host.LastStatus();
  outcome.Checked = engine.CheckedItems();
  outcome.Totals = engine.TransferTotals();
  outcome.Bytes = host.RunBytes();
  outcome.NotUpdated = engine.NotUpdatedFiles();
  int code = kExitDone;
  if (engine.LastEnd() != TRunEnd::Success) {
    code = ExitCodeOfUnfinishedRun(engine, options.Language, out);
    if (engine.LastEnd() == TRunEnd::HandedOver)
      outcome.Message = FormatText(ConsoleText(TConsoleText::HandedOver, options.Language),
                                   {engine.HandedOverTo()});
  } else if (flags.StartGame && (engine.Updated() || options.AllowRunAlways())) {
    code = StartGame(options, out, outcome);
  }
  outcome.ExitCode = code;
  if (flags.Json) std::cout << ResultJson(outcome).Line() << std::flush;
  return code;
}

int Main(int argc, char** argv) {
  const TConsoleKind console = PrepareConsole();
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  const std::string own_path = args[0];
  const bool mode_given = args.size() > 1 && !args[1].empty() && args[1].front() == '/';

  TFlags flags;
  if (!mode_given) {
    if (const std::optional<int> exit_code = ReadFlags(args, flags)) return *exit_code;
  }
  TUpdaterOptions& options = UpdaterOptions();
  if (!LoadOptions(options, flags.OptionsFile, own_path, flags.Json)) return kExitUsage;
  const TDateTime exe_date = GetFileModified(own_path);
  if (mode_given && RunMode(args, options, exe_date)) return kExitDone;

  ChooseInstallation(options, flags, own_path);
  // From here a stop request cancels the run and lets the program end in order.
  WatchStopRequests();
  const int code = UpdateAndStart(options, flags, console, own_path, exe_date);
  std::cout << std::flush;
  StopHandled();
  return code;
}

}  // namespace
}  // namespace quor::cli

int main(int argc, char** argv) {
  const int code = quor::cli::Main(argc, argv);
  quor::DestroyUpdaterOptions();
  return code;
}
