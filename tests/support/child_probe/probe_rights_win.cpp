/*
 * Reads from the process token whether the probe runs elevated, and can hold the role of the
 * desktop's shell window while a caller's callbacks run.
 */
#include <windows.h>

#include "probe_rights.h"
#include "shell/handles_win.h"

// Exported by user32 but declared by no header of MinGW-w64.
extern "C" __declspec(dllimport) BOOL WINAPI SetShellWindow(HWND window);

namespace quor::test {

std::string ProbeRights() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "unknown";
  // Takes over the token once it is open, so each return below closes it.
  const TScopedKernelHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(owned.Get(), TokenElevation, &elevation, sizeof elevation, &size))
    return "unknown";
  return elevation.TokenIsElevated ? "elevated" : "limited";
}

bool ServeAsShellWindow(const std::function<bool()>& ready, const std::function<void()>& wait) {
  using TScopedWindow = TScopedHandle<TNullHandleTraits<HWND, &DestroyWindow>>;
  const TScopedWindow window(CreateWindowExW(0, L"STATIC", L"probe shell", WS_POPUP, 0, 0, 1, 1,
                                             nullptr, nullptr, nullptr, nullptr));
  // Asks the system back, so ready is called only when this window really holds the role; leaving
  // the function destroys it.
  if (!window || !SetShellWindow(window.Get()) || GetShellWindow() != window.Get()) return false;
  if (!ready()) return false;
  wait();
  return true;
}

}  // namespace quor::test
