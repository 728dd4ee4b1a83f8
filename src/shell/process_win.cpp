#include <windows.h>
#include <tlhelp32.h>

#include "shell/handles_win.h"
#include "shell/process.h"
#include "shell/text_utils.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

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
  const DWORD length = api.ModuleFileName(process.Get(), nullptr, buffer.data(),
                                          static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return WideToUtf8(buffer);
}

}  // namespace

uint32_t FindProcessByPath(const std::string& path) {
  const TProcessListApi& api = ProcessListApi();
  if (!api.Complete()) return 0;
  const TScopedFileHandle snapshot(api.CreateSnapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  uint32_t found = 0;
  for (BOOL more = api.First(snapshot.Get(), &entry); more; more = api.Next(snapshot.Get(), &entry)) {
    if (EqualsNoCase(ProcessImagePath(api, entry.th32ProcessID), path)) found = entry.th32ProcessID;
  }
  return found;
}

bool StartProcess(const std::string& program, const std::string& params,
                  const std::string& working_dir) {
  const std::wstring application = Utf8ToWide(program);
  std::wstring command_line = L"\"" + application + L"\"";
  if (!params.empty()) command_line += L" " + Utf8ToWide(params);
  const std::wstring folder = Utf8ToWide(working_dir);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOW;
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                      nullptr, folder.empty() ? nullptr : folder.c_str(), &startup, &created))
    return false;
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  return true;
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
