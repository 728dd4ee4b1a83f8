// Ordinary starts of the window program against its peer, under Wine, in the same rounds:
// each round starts QuorUpdater.exe from its installation folder and times it from the
// start of its process until its window says the run ended and succeeded (the state the
// window tells through its query message), then closes it; and starts list_tree.exe over
// the same folder and times it until it has ended. Prints each figure, the medians and
// their ratio.
//
//   start_bench.exe UPDATER_EXE LIST_TREE_EXE ROUNDS [--first]
//     --first  one start first, not counted, that may install or read the installation
//              (waits for it however long it takes)

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "window_query_win.h"

namespace {

using Clock = std::chrono::steady_clock;

struct TStarted {
  HANDLE Process = nullptr;
  DWORD Id = 0;
};

TStarted Start(const std::wstring& program, const std::wstring& params) {
  std::wstring command = L"\"" + program + L"\"";
  if (!params.empty()) command += L" " + params;
  std::wstring folder = program.substr(0, program.find_last_of(L"\\/"));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                       &startup, &info)) {
      CloseHandle(info.hThread);
      return {info.hProcess, info.dwProcessId};
    }
    Sleep(50);
  }
  std::fprintf(stderr, "cannot start %ls (error %lu)\n", program.c_str(), GetLastError());
  std::exit(1);
}

HWND MainWindowOf(DWORD pid) {
  struct TSearch {
    DWORD Pid;
    HWND Found;
  } search{pid, nullptr};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        if (owner == s->Pid && GetClassNameW(window, name, 64) &&
            lstrcmpW(name, quor::kMainWindowClass) == 0) {
          s->Found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

// From the start of the window program until its run has ended in success, in seconds;
// negative when it ended otherwise or took longer than `limit_seconds`.
double TimeStart(const std::wstring& updater, double limit_seconds) {
  static const UINT query = RegisterWindowMessageW(quor::kWindowQueryMessageName);
  const auto start = Clock::now();
  const TStarted started = Start(updater, L"");
  double seconds = -1;
  HWND window = nullptr;
  for (;;) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed > limit_seconds) break;
    if (!window) window = MainWindowOf(started.Id);
    if (window) {
      const LRESULT state = SendMessageW(window, query, quor::kQueryState, 0);
      if ((state & quor::kStateUpdated) && !(state & quor::kStateBusy)) {
        seconds = elapsed;
        break;
      }
    }
    if (WaitForSingleObject(started.Process, 0) == WAIT_OBJECT_0) break;
    // The window is asked often enough to see the end within a millisecond or so.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (window) PostMessageW(window, WM_CLOSE, 0, 0);
  if (WaitForSingleObject(started.Process, 30000) != WAIT_OBJECT_0)
    TerminateProcess(started.Process, 1);
  CloseHandle(started.Process);
  return seconds;
}

double TimeList(const std::wstring& lister, const std::wstring& folder) {
  const auto start = Clock::now();
  const TStarted started = Start(lister, L"\"" + folder + L"\"");
  WaitForSingleObject(started.Process, INFINITE);
  CloseHandle(started.Process);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: start_bench UPDATER_EXE LIST_TREE_EXE ROUNDS [--first]\n");
    return 2;
  }
  const std::wstring updater = argv[1];
  const std::wstring lister = argv[2];
  const int rounds = std::max(1, _wtoi(argv[3]));
  const std::wstring folder = updater.substr(0, updater.find_last_of(L"\\/"));
  if (argc > 4 && std::wstring(argv[4]) == L"--first") {
    const double first = TimeStart(updater, 3600);
    std::printf("first start (installs or reads the installation): %.3f s\n", first);
    if (first < 0) return 1;
  }
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    // Which goes first alternates, so neither always finds the other's listing cached.
    const bool ours_first = round % 2 == 0;
    if (!ours_first) theirs.push_back(TimeList(lister, folder));
    ours.push_back(TimeStart(updater, 600));
    if (ours_first) theirs.push_back(TimeList(lister, folder));
    std::printf("round %d: ours %.3f s, list_tree %.3f s\n", round + 1, ours.back(), theirs.back());
    std::fflush(stdout);
    if (ours.back() < 0) return 1;
  }
  const double ratio = Median(ours) / Median(theirs);
  std::printf(
      "ordinary start, nothing to do: ours %.3f s, list_tree %.3f s, ratio %.2f "
      "(target <= 2.00) %s\n",
      Median(ours), Median(theirs), ratio, ratio <= 2.0 ? "met" : "MISSED");
  return 0;
}
