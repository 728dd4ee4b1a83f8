#include <windows.h>
// After windows.h, whose types it uses.
#include <tlhelp32.h>

#include "shell/handles_win.h"
#include "shell/process.h"
#include "shell/text_utils.h"
#include "shell/wide_text_win.h"
#include "shell/win_error_win.h"

namespace quor {
namespace {

using TScopedEnvironment = TScopedHandle<TNullHandleTraits<LPWCH, &FreeEnvironmentStringsW>>;

// The process-list functions are looked up by name once; where one is missing no
// process ever matches.
struct TProcessListApi {
  using SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
  using WalkFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);
  using ModuleNameFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPWSTR, DWORD);

  SnapshotFn CreateSnapshot = nullptr;
  WalkFn First = nullptr;
  WalkFn Next = nullptr;
  ModuleNameFn ModuleFileName = nullptr;

  TProcessListApi() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    CreateSnapshot = Lookup<SnapshotFn>(kernel, "CreateToolhelp32Snapshot");
    First = Lookup<WalkFn>(kernel, "Process32FirstW");
    Next = Lookup<WalkFn>(kernel, "Process32NextW");
    // psapi.dll only from the system folder, never from beside the program.
    psapi.Reset(LoadLibraryExW(L"psapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (psapi) ModuleFileName = Lookup<ModuleNameFn>(psapi.Get(), "GetModuleFileNameExW");
    if (!ModuleFileName) ModuleFileName = Lookup<ModuleNameFn>(kernel, "K32GetModuleFileNameExW");
  }

  bool Complete() const { return CreateSnapshot && First && Next && ModuleFileName; }

 private:
  template <class Fn>
  static Fn Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  TScopedModule psapi;
};

const TProcessListApi& ProcessListApi() {
  static const TProcessListApi api;
  return api;
}

std::string ProcessImagePath(const TProcessListApi& api, DWORD pid) {
  const TScopedKernelHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!process) return {};
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      api.ModuleFileName(process.Get(), nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return WideToUtf8(buffer);
}

// "\"program\" params", as a program's own command line is expected to begin.
std::wstring CommandLine(const std::wstring& application, const std::string& params) {
  std::wstring command_line = L"\"" + application + L"\"";
  if (!params.empty()) command_line += L" " + Utf8ToWide(params);
  return command_line;
}

STARTUPINFOW ShownWindowStartup() {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  return startup;
}

bool TokenElevated(HANDLE token) {
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

bool ProcessElevated(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
  const TScopedKernelHandle owned(token);
  return TokenElevated(owned.Get());
}

std::string LastErrorText() {
  return SystemErrorText(GetLastError());
}

// A primary token with the rights of the signed-in user's desktop shell: the standard way
// for an elevated installer to start a program as the user would. Empty, with `why` set,
// when there is none to be had.
TScopedKernelHandle DesktopShellToken(std::string& why) {
  const HWND shell = GetShellWindow();
  if (!shell) {
    why = "there is no desktop shell window";
    return {};
  }
  DWORD pid = 0;
  if (!GetWindowThreadProcessId(shell, &pid) || pid == 0) {
    why = "the desktop shell's process is unknown";
    return {};
  }
  const TScopedKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) {
    why = "the desktop shell's process cannot be opened: " + LastErrorText();
    return {};
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(process.Get(), TOKEN_DUPLICATE, &token)) {
    why = "the desktop shell's token cannot be opened: " + LastErrorText();
    return {};
  }
  const TScopedKernelHandle shell_token(token);
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(shell_token.Get(),
                        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
    why = "the desktop shell's token cannot be copied: " + LastErrorText();
    return {};
  }
  return TScopedKernelHandle(primary);
}

enum class TTokenStart { Refused, Started, StartedRaised };

// Starts the program with `token`, handing it this process's environment (which carries
// the variables set for it) rather than one made from the user's profile. StartedRaised
// when the program got this process's elevated rights all the same; Refused, with `why`
// set, when the system would not start it.
TTokenStart StartWithToken(HANDLE token, const std::string& program, const std::string& params,
                           const std::string& working_dir, std::string& why) {
  const std::wstring application = Utf8ToWide(program);
  std::wstring command_line = CommandLine(application, params);
  const std::wstring folder = Utf8ToWide(working_dir);
  const TScopedEnvironment environment(GetEnvironmentStringsW());
  STARTUPINFOW startup = ShownWindowStartup();
  PROCESS_INFORMATION created{};
  // Advapi32 is a known DLL, so the function can be imported; it needs the impersonation
  // privilege, which an elevated administrator holds.
  if (!CreateProcessWithTokenW(token, 0, application.c_str(), command_line.data(),
                               CREATE_UNICODE_ENVIRONMENT, environment.Get(),
                               folder.empty() ? nullptr : folder.c_str(), &startup, &created)) {
    why = "starting it with the desktop shell's rights failed: " + LastErrorText();
    return TTokenStart::Refused;
  }
  const TScopedKernelHandle thread(created.hThread);
  const TScopedKernelHandle process(created.hProcess);
  // What the program got is reported, not what was asked for: some systems (Wine) accept
  // the token and still give the new process the caller's rights.
  return ProcessElevated(process.Get()) && !TokenElevated(token) ? TTokenStart::StartedRaised
                                                                 : TTokenStart::Started;
}

}  // namespace

uint32_t FindProcessByPath(const std::string& path) {
  const TProcessListApi& api = ProcessListApi();
  if (!api.Complete()) return 0;
  const TScopedKernelHandle snapshot(api.CreateSnapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  uint32_t found = 0;
  for (BOOL more = api.First(snapshot.Get(), &entry); more;
       more = api.Next(snapshot.Get(), &entry)) {
    if (EqualsNoCase(ProcessImagePath(api, entry.th32ProcessID), path)) found = entry.th32ProcessID;
  }
  return found;
}

bool StartProcess(const std::string& program, const std::string& params,
                  const std::string& working_dir) {
  const std::wstring application = Utf8ToWide(program);
  std::wstring command_line = CommandLine(application, params);
  const std::wstring folder = Utf8ToWide(working_dir);
  STARTUPINFOW startup = ShownWindowStartup();
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &created))
    return false;
  const TScopedKernelHandle thread(created.hThread);
  const TScopedKernelHandle process(created.hProcess);
  return true;
}

TUserStart StartProcessAsUser(const std::string& program, const std::string& params,
                              const std::string& working_dir) {
  TUserStart result;
  if (!ProcessElevated(GetCurrentProcess())) {
    result.Started = StartProcess(program, params, working_dir);
    return result;
  }
  std::string why;
  if (const TScopedKernelHandle token = DesktopShellToken(why)) {
    switch (StartWithToken(token.Get(), program, params, working_dir, why)) {
      case TTokenStart::Started:
        result.Started = true;
        result.Rights = TStartRights::SignedInUser;
        return result;
      case TTokenStart::StartedRaised:
        result.Started = true;
        result.Rights = TStartRights::OwnRaised;
        result.Note =
            "the system gave it the elevated rights although asked for the desktop "
            "shell's";
        return result;
      case TTokenStart::Refused:
        break;
    }
  }
  // Where the user's rights cannot be had the program starts as it always did, elevated:
  // the player would rather have the game than nothing, and the note tells why.
  result.Rights = TStartRights::OwnRaised;
  result.Note = why;
  result.Started = StartProcess(program, params, working_dir);
  return result;
}

std::string ExecutablePath() {
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  return WideToUtf8(buffer);
}

}  // namespace quor
