// quorupdater-cli: one update run without a window, for scripts, Linux installations
// and tests. Exit codes: 0 done (or handed over to a new updater), 1 failed,
// 2 cancelled, 3 another updater is working on the installation, 64 usage error.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "config/updater_options.h"
#include "console.h"
#include "console_host.h"
#include "engine/file_names.h"
#include "engine/update_engine.h"
#include "launch/game_launch.h"
#include "shell/file_utils.h"
#include "shell/number_text.h"
#include "shell/process.h"
#include "startup/command_line_modes.h"
#include "startup/program_arguments.h"

namespace quor::cli {
namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitCancelled = 2;
constexpr int kExitLocked = 3;
constexpr int kExitUsage = 64;

constexpr const char* kUsage =
    "Usage: quorupdater-cli [OPTIONS]\n"
    "Brings the game installation in line with the operator's patch list.\n"
    "\n"
    "  --options FILE     options document (default: this program's name with .xml)\n"
    "  --home DIR         the installation folder (default: this program's folder)\n"
    "  --full-check       read every file, whatever its recorded date\n"
    "  --connections N    archives downloading at once, 1-16 (default: the options'\n"
    "                     <connections>, else 4)\n"
    "  --max-speed KIB    download speed limit in KiB/s over all connections, 0 for\n"
    "                     none (default: the options' <max_speed>)\n"
    "  --no-deltas        fetch changed files as whole archives, never as deltas\n"
    "  --start-game       start the game program after a successful run\n"
    "  --retry N          without a terminal: answer Retry to the first N questions\n"
    "  --cancel-on-error  without a terminal: answer Cancel to every question\n"
    "  --help             this text\n"
    "\n"
    "Maintenance modes (first argument): /? (version), /clean (forget the stored state),\n"
    "/update and /delete (used when a newer updater replaces the window program).\n"
    "\n"
    "This program does not replace itself: the options' <updater> names the window\n"
    "program. A newer console updater is installed the way this one was (as one of the\n"
    "client's listed files, or by the system's package manager).\n"
    "\n"
    "Exit codes: 0 done, 1 failed, 2 cancelled, 3 another updater is working on this\n"
    "installation, 64 usage error.\n";

struct TFlags {
  std::string OptionsFile;
  std::string Home;
  bool FullCheck = false;
  bool StartGame = false;
  int Retries = 0;
  int Connections = 0;
  std::optional<int> MaxSpeedKiB;
  bool NoDeltas = false;
  bool CancelOnError = false;
  bool Help = false;
};

bool ParseFlags(const std::vector<std::string>& args, TFlags& flags, std::string& error) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    // A whole decimal number within [low, high], nothing else.
    const auto number = [&](int low, int high, int& into) {
      std::string text;
      if (!value(text)) return false;
      int32_t parsed = -1;
      try {
        parsed = ParseDecimal32(text);
      } catch (const std::exception&) {
      }
      if (text.find_first_not_of("0123456789") != std::string::npos || parsed < low ||
          parsed > high) {
        error = arg + " needs a number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
      }
      into = parsed;
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      flags.Help = true;
    } else if (arg == "--options") {
      if (!value(flags.OptionsFile)) return false;
    } else if (arg == "--home") {
      if (!value(flags.Home)) return false;
    } else if (arg == "--full-check") {
      flags.FullCheck = true;
    } else if (arg == "--start-game") {
      flags.StartGame = true;
    } else if (arg == "--no-deltas") {
      flags.NoDeltas = true;
    } else if (arg == "--cancel-on-error") {
      flags.CancelOnError = true;
    } else if (arg == "--retry") {
      if (!number(0, INT32_MAX, flags.Retries)) return false;
    } else if (arg == "--connections") {
      if (!number(1, TOptions::kMaxConnections, flags.Connections)) return false;
    } else if (arg == "--max-speed") {
      int kib = 0;
      if (!number(0, 1 << 30, kib)) return false;
      flags.MaxSpeedKiB = kib;
    } else {
      error = "unknown argument " + arg;
      return false;
    }
  }
  return true;
}

// Reads the flags of an update run; an exit code when the program ends here (a usage error
// or the help text).
std::optional<int> ReadFlags(const std::vector<std::string>& args, TFlags& flags) {
  std::string error;
  if (!ParseFlags(args, flags, error)) {
    std::cerr << "quorupdater-cli: " << error << "\n\n" << kUsage;
    return kExitUsage;
  }
  if (flags.Help) {
    std::cout << kUsage;
    return kExitDone;
  }
  return std::nullopt;
}

// Loads the options document: the one given, or the one beside this program when it is
// there. False when the given one does not exist; a document that cannot be read is
// reported, and the update run then ends as failed.
bool LoadOptions(TUpdaterOptions& options, const std::string& given_file,
                 const std::string& own_path) {
  const std::string options_file =
      given_file.empty() ? ReplaceExtension(own_path, ".xml") : given_file;
  if (!given_file.empty() && !FileExists(options_file)) {
    std::cerr << "quorupdater-cli: no options document at " << options_file << "\n";
    return false;
  }
  LoadLocalOptions(options, options_file, {});
  if (!options.LocalOptionsFault.empty())
    std::cerr << "Cannot read the options " << options_file << ": " << options.LocalOptionsFault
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
    for (char& c : text) c = c == '\r' ? '\n' : c;
    std::cout << text << "\n";
  };
  return RunCommandLineMode(context);
}

// Settles the installation folder of this run and names it.
void ChooseInstallation(TUpdaterOptions& options, const std::string& home,
                        const std::string& own_path) {
  try {
    ApplyHomeDirRule(options, own_path);
  } catch (const std::exception& state_error) {
    std::cerr << "The stored state is damaged (" << state_error.what()
              << "); run with /clean to reset it.\n";
  }
  // Another folder for this run only: the window program keeps the installation's own.
  if (!home.empty()) options.SetHomeDirForThisRun(FromFsPath(ToFsPath(home)));
  std::cout << (options.Title.empty() ? kApplicationTitle : options.Title) << "\n"
            << "Installation: " << options.HomeDir() << "\n";
}

std::atomic<bool> g_interrupted{false};

// Runs the update to its end. Ctrl+C cancels the run the way the window's Cancel button
// does.
void RunUntilEnd(TUpdateEngine& engine, TMainThreadDispatcher& dispatcher) {
  OnInterrupt([] { g_interrupted = true; });
  // The handler may only set a flag; a watcher turns it into a posted cancel. The watcher
  // is woken at the end of the run so that it never holds up the exit.
  std::mutex watch_mutex;
  std::condition_variable watch_wake;
  bool finished = false;
  std::thread interrupt_watch([&] {
    std::unique_lock lock(watch_mutex);
    while (!watch_wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return finished; })) {
      if (g_interrupted.exchange(false)) dispatcher.Post([&] { engine.SetCancelled(true); });
    }
  });

  engine.RunUpdate(true);
  {
    const std::lock_guard lock(watch_mutex);
    finished = true;
  }
  watch_wake.notify_one();
  interrupt_watch.join();
}

// The exit code of a run that did not end in success, with what the user needs to know.
int ExitCodeOfUnfinishedRun(const TUpdateEngine& engine) {
  switch (engine.LastEnd()) {
    case TRunEnd::HandedOver:
      std::cout << "A newer updater was downloaded and takes over: " << engine.HandedOverTo()
                << "\n";
      return kExitDone;
    case TRunEnd::Cancelled:
      return kExitCancelled;
    case TRunEnd::Locked:
      std::cerr << "Another updater is working on this installation; try again when it has "
                   "finished.\n";
      return kExitLocked;
    default:
      return kExitFailed;
  }
}

int StartGame(const TUpdaterOptions& options) {
  const TLaunchOutcome launch = LaunchGame(options);
  if (!launch.RightsNote.empty()) std::cerr << launch.RightsNote << "\n";
  switch (launch.Result) {
    case TLaunchResult::Started:
      std::cout << "Game started: " << options.HomeDir() + options.RunProgram << "\n";
      break;
    case TLaunchResult::AlreadyRunning:
      std::cout << "The game is already running.\n";
      break;
    case TLaunchResult::ProgramMissing:
      std::cerr << "No game program at " << options.HomeDir() + options.RunProgram << "\n";
      return kExitFailed;
    case TLaunchResult::ProgramRefused:
      std::cerr << "The game program named by the options is refused (outside the "
                   "installation, or a link): "
                << options.RunProgram << "\n";
      return kExitFailed;
    case TLaunchResult::StartFailed:
      std::cerr << "The game program could not be started.\n";
      return kExitFailed;
  }
  return kExitDone;
}

// One update run with the terminal as its host, then the game when it was asked for.
int UpdateAndStart(TUpdaterOptions& options, const TFlags& flags, bool interactive,
                   const std::string& own_path, TDateTime exe_date) {
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  SetMainDispatcher(dispatcher.get());
  TConsoleHost host(*dispatcher, {interactive, flags.Retries, flags.CancelOnError});
  TUpdateEngine engine(options, host, *dispatcher, own_path, exe_date);
  host.Attach(&engine);
  engine.ForceFullCheck = flags.FullCheck;
  engine.Connections = flags.Connections;
  engine.MaxSpeedKiB = flags.MaxSpeedKiB;
  engine.DeltasAllowed = !flags.NoDeltas;
  // <updater> names the window program: this one must never hand over to it.
  engine.SelfUpdateAllowed = false;
  RunUntilEnd(engine, *dispatcher);
  dispatcher->ProcessPending();
  host.Finish();
  SetMainDispatcher(nullptr);

  if (const std::string summary = TransferSummary(engine.TransferTotals()); !summary.empty())
    std::cout << summary << "\n";
  for (const std::string& name : engine.NotUpdatedFiles())
    std::cerr << "Not updated: " << name
              << " (a link or junction on its way, or it could not be put in place)\n";
  if (engine.LastEnd() != TRunEnd::Success) return ExitCodeOfUnfinishedRun(engine);
  if (flags.StartGame && (engine.Updated() || options.AllowRunAlways())) return StartGame(options);
  return kExitDone;
}

int Main(int argc, char** argv) {
  const bool interactive = PrepareConsole();
  const std::vector<std::string> args = ProgramArguments(argc, argv);
  const std::string own_path = args[0];
  const bool mode_given = args.size() > 1 && !args[1].empty() && args[1].front() == '/';

  TFlags flags;
  if (!mode_given) {
    if (const std::optional<int> exit_code = ReadFlags(args, flags)) return *exit_code;
  }
  TUpdaterOptions& options = UpdaterOptions();
  if (!LoadOptions(options, flags.OptionsFile, own_path)) return kExitUsage;
  const TDateTime exe_date = GetFileModified(own_path);
  if (mode_given && RunMode(args, options, exe_date)) return kExitDone;

  ChooseInstallation(options, flags.Home, own_path);
  return UpdateAndStart(options, flags, interactive, own_path, exe_date);
}

}  // namespace
}  // namespace quor::cli

int main(int argc, char** argv) {
  const int code = quor::cli::Main(argc, argv);
  quor::DestroyUpdaterOptions();
  return code;
}
