// gui_capture OUT.png [CLASS]: waits until a window of CLASS (default: the updater's main
// window) is on the screen, then saves a PNG of the whole screen. For scripts that show the
// window under Xvfb and keep a picture of it; it runs in the same Wine prefix and display.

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
    std::fputs("usage: gui_capture OUT.png [WINDOW-CLASS]\n", stderr);
    return 2;
  }
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const std::wstring class_name = argc > 2 ? argv[2] : kMainWindowClass;
  const bool shown = WaitUntil(
      [&] {
        for (HWND window : WindowsOfClass(class_name.c_str())) {
          if (IsWindowVisible(window)) return true;
        }
        return false;
      },
      120000);
  if (!shown) {
    std::fputs("gui_capture: no such window on the screen\n", stderr);
    return 1;
  }
  try {
    SavePng(CaptureSettledScreen(), WideToUtf8(argv[1]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gui_capture: %s\n", error.what());
    return 1;
  }
  return 0;
}
