// gui_capture OUT.png [--close]: waits until the updater's main window is on the screen
// and its first run has ended, then saves a PNG of the whole screen; with --close it then
// closes the window. For scripts that show the window (under Xvfb or on a desktop) and
// keep a picture of it; it runs in the same Wine prefix and display as the updater.

#include <objbase.h>

#include <cstdio>
#include <string>

#include "gui_driver.h"
#include "shell/wide_text_win.h"
#include "window_query_win.h"

int wmain(int argc, wchar_t** argv) {
  using namespace quor;
  using namespace quor::test::gui;
  if (argc < 2) {
    std::fputs("usage: gui_capture OUT.png [--close]\n", stderr);
    return 2;
  }
  const bool close = argc > 2 && std::wstring(argv[2]) == L"--close";
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  HWND window = nullptr;
  const bool shown = WaitUntil(
      [&] {
        for (HWND candidate : WindowsOfClass(kMainWindowClass)) {
          if (IsWindowVisible(candidate)) window = candidate;
        }
        return window != nullptr;
      },
      120000);
  if (!shown) {
    std::fputs("gui_capture: no updater window on the screen\n", stderr);
    return 1;
  }
  // The run has ended when the window is idle and its status line says how it ended.
  WaitUntil(
      [&] {
        const LRESULT state = Query(window, kQueryState);
        return state != -1 && !(state & kStateBusy) && !StatusText(window).empty();
      },
      300000);
  std::printf("gui_capture: status \"%s\"\n", StatusText(window).c_str());
  try {
    SavePng(CaptureSettledScreen(), WideToUtf8(argv[1]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gui_capture: %s\n", error.what());
    return 1;
  }
  if (close) PostMessageW(window, WM_CLOSE, 0, 0);
  return 0;
}
