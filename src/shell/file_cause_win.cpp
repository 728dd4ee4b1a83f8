/*
 * Sorts Windows error numbers into causes and asks the Restart Manager which programs hold a file.
 * The library's functions are looked up at run time, and a missing one gives an empty list, as a
 * failed session does.
 */
#include <windows.h>

#include <restartmanager.h>

#include <string>
#include <vector>

#include "shell/file_cause.h"
#include "shell/system_library_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

// rstrtmgr.dll is not a known DLL: it is loaded from the system folder when asked.
class TRestartManager {
 public:
  TRestartManager()
      : library_(L"rstrtmgr.dll"),
        start_(library_.Function<decltype(&RmStartSession)>("RmStartSession")),
        end_(library_.Function<decltype(&RmEndSession)>("RmEndSession")),
        register_(library_.Function<decltype(&RmRegisterResources)>("RmRegisterResources")),
        list_(library_.Function<decltype(&RmGetList)>("RmGetList")) {}

  // The programs holding `path`, at most `most` of them.
  std::vector<std::wstring> Holders(const std::wstring& path, size_t most) const {
    std::vector<std::wstring> names;
    if (!start_ || !end_ || !register_ || !list_) return names;
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (start_(&session, 0, key) != ERROR_SUCCESS) return names;
    LPCWSTR files[] = {path.c_str()};
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    std::vector<RM_PROCESS_INFO> processes;
    // A failed registration skips the query but still reaches the end of the session below.
    if (register_(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
      // The list may grow between the calls; two tries, each bounded.
      for (int tries = 0; tries < 2; ++tries) {
        // The first pass offers no room and learns the number needed: with 3 holders it gets
        // ERROR_MORE_DATA, makes room for 3, and the second pass fills them.
        count = static_cast<UINT>(processes.size());
        const DWORD result = list_(session, &needed, &count,
                                   processes.empty() ? nullptr : processes.data(), &reasons);
        if (result == ERROR_SUCCESS) break;
        // Above 64 holders, or on another error, count goes back to 0 so that no unfilled entry is
        // read as a name.
        if (result != ERROR_MORE_DATA || needed > 64) {
          count = 0;
          break;
        }
        processes.resize(needed);
      }
    }
    end_(session);
    for (UINT i = 0; i < count && i < processes.size() && names.size() < most; ++i)
      names.emplace_back(processes[i].strAppName);
    return names;
  }

 private:
  // Must stay the first member: members are initialized in the order of declaration, and the
  // pointers below are taken from it.
  TSystemLibrary library_;
  decltype(&RmStartSession) start_;
  decltype(&RmEndSession) end_;
  decltype(&RmRegisterResources) register_;
  decltype(&RmGetList) list_;
};

}  // namespace

TFileCause FileCauseOf(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return TFileCause::DiskFull;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return TFileCause::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return TFileCause::Held;
    default:
      return TFileCause::Other;
  }
}

std::string ProgramsHolding(const std::string& path) {
  std::string names;
  // The names are copies, so they outlast the temporary manager; at most 4 are asked for.
  for (const std::wstring& name : TRestartManager().Holders(Utf8ToWide(path), 4)) {
    if (!names.empty()) names += ", ";
    names += WideToUtf8(name);
  }
  return names;
}

}  // namespace quor
