// QuorUpdater.exe: the updater and launcher window. Start-up loads the options, answers a
// command-line mode, keeps one running instance per installation and runs the window.

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "com_ptr_win.h"
#include "config/updater_options.h"
#include "engine/file_names.h"
#include "main_window_win.h"
#include "picture_win.h"
#include "shell/file_utils.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"
#include "startup/command_line_modes.h"
#include "startup/program_arguments.h"
#include "tasks/dispatcher_win.h"

namespace quor {
namespace {

// The program runs elevated from the game folder, which the patch list fills: a DLL is
// loaded from the system folder only, never from the program's own folder, the current
// folder or the PATH, where someone else could have put one. The program imports only
// known DLLs, which the system always takes from its own folder.
void HardenDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // Looked up at run time: Windows 7 has it only with update KB2533623.
  if (kernel) {
    const auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
    if (set_default) set_default(LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  // Without it, at least the current folder leaves the search.
  SetDllDirectoryW(L"");
}

// The options file beside the program, or else the built-in document, read before
// anything else of the start-up. A file that cannot be read does not stop the window (the
// game may still be started): the update run ends as failed and says why.
void LoadStartupOptions(TUpdaterOptions& options, const std::string& own_path) {
  LoadLocalOptions(options, ReplaceExtension(own_path, ".xml"), ResourceBytes(L"OPTIONS"));
}

// The single-instance test: true when another process of this installation holds the
// mutex. Otherwise this process holds it now, in `instance_mutex`.
bool IsInstanceRunning(TScopedKernelHandle& instance_mutex, const std::string& name) {
  if (name.empty()) return false;
  TScopedKernelHandle mutex(CreateMutexW(nullptr, TRUE, Utf8ToWide(name).c_str()));
  if (GetLastError() == ERROR_ALREADY_EXISTS) return true;
  instance_mutex = std::move(mutex);
  return false;
}

// Owns the start-up's process-wide state and gives it back at the end: the instance
// mutex first, then the options.
struct TProcessState {
  TScopedKernelHandle InstanceMutex;
  ~TProcessState() {
    if (InstanceMutex) ReleaseMutex(InstanceMutex.Get());
    DestroyUpdaterOptions();
  }
};

// The window's dispatcher is the process's main one while it lives, and no longer: an
// error from the window's set-up must not leave a dangling one behind.
class TMainDispatcherScope {
 public:
  explicit TMainDispatcherScope(TMainThreadDispatcher& dispatcher) {
    SetMainDispatcher(&dispatcher);
  }
  ~TMainDispatcherScope() { SetMainDispatcher(nullptr); }
  TMainDispatcherScope(const TMainDispatcherScope&) = delete;
  TMainDispatcherScope& operator=(const TMainDispatcherScope&) = delete;
};

void RunMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

int Main(int show_command) {
  HardenDllSearch();
  // The picture decoder and the browser control are COM objects of this thread.
  const TOleScope ole;
  TProcessState state;
  try {
    const std::vector<std::string> args = ProgramArguments(0, nullptr);
    const std::string own_path = args[0];
    TUpdaterOptions& options = UpdaterOptions();
    LoadStartupOptions(options, own_path);
    const TDateTime exe_date = GetFileModified(own_path);
    const UINT close_message = RegisterWindowMessageW(Utf8ToWide("CLOSE==" + options.Uid).c_str());
    const UINT focus_message = RegisterWindowMessageW(Utf8ToWide("FOCUS==" + options.Uid).c_str());

    TCommandLineContext context;
    context.Args = args;
    context.Options = &options;
    context.ExeDate = exe_date;
    context.ShowHelp = [](const std::string& text) {
      // Before the options' title applies, so the box carries the built-in title.
      MessageBoxW(nullptr, Utf8ToWide(text).c_str(), Utf8ToWide(kApplicationTitle).c_str(),
                  MB_OK | MB_ICONINFORMATION);
    };
    bool end = RunCommandLineMode(context);
    if (IsInstanceRunning(state.InstanceMutex, options.Uid)) {
      // The system lets only the program the player just started take the foreground;
      // this one hands that right on to the running instance, which is to come forward.
      AllowSetForegroundWindow(ASFW_ANY);
      // Posted, not sent: a hung window elsewhere must not hold up this start.
      PostMessageW(HWND_BROADCAST, focus_message, 0, 0);
      end = true;
    }
    if (!end) {
      const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakeWin32Dispatcher();
      const TMainDispatcherScope main_dispatcher(*dispatcher);
      TFormMainSetup setup;
      setup.Options = &options;
      setup.Dispatcher = dispatcher.get();
      setup.ExecutablePath = own_path;
      setup.ExeDate = exe_date;
      setup.CloseMessage = close_message;
      setup.FocusMessage = focus_message;
      setup.Title = options.Title.empty() ? kApplicationTitle : options.Title;
      setup.SelfUpdateAllowed = !IsHandOverStart(args);
      TFormMain form(setup);
      form.Create(show_command);
      RunMessageLoop();
    }
  } catch (...) {
    // Errors that reach the start-up end the program quietly; the clean-up still runs.
  }
  return 0;
}

}  // namespace
}  // namespace quor

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) {
  return quor::Main(show_command);
}
