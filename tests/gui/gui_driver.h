#pragma once
// Drives QuorUpdater.exe from another process of the same Wine prefix and display: starts
// it, finds its window, reads what the window tells (window_query_win.h), clicks its
// buttons by posting mouse messages at their layout positions, and captures the screen.

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/handles_win.h"
#include "ui/geometry.h"
#include "ui/layout.h"
#include "ui/pixel_image.h"

namespace quor::test::gui {

// A host path ("/tmp/x") as this Windows program sees it (Wine shows / as drive Z:).
std::string HostToWindows(const std::string& host_path);

// Polls `condition` every 25 ms until it holds or `timeout_ms` has passed. The bound is a
// safety net against a hang, not a speed requirement.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms = 60000);

// A started program; ended (TerminateProcess) when still running at destruction.
class TProcess {
 public:
  TProcess(const std::string& program, const std::string& params, const std::string& folder);
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  DWORD Id() const { return id_; }
  bool Running() const;
  // The exit code once the process has ended within `timeout_ms`.
  std::optional<DWORD> WaitExit(int timeout_ms = 60000) const;

 private:
  TScopedKernelHandle process_;
  DWORD id_ = 0;
};

// Top-level windows of process `pid` with this class name (hidden ones too).
std::vector<HWND> WindowsOf(DWORD pid, const wchar_t* class_name);
// Every top-level window of this class, whichever process owns it.
std::vector<HWND> WindowsOfClass(const wchar_t* class_name);
// The updater's main window, once the process has made it.
HWND WaitForMainWindow(DWORD pid, int timeout_ms = 60000);
// A message box (dialog) of process `pid`, once it is up.
HWND WaitForDialog(DWORD pid, int timeout_ms = 60000);
// The full path of the program that owns `window`; empty when it cannot be read.
std::string ProgramOf(HWND window);

std::string WindowText(HWND window);
// The texts of a dialog's static controls, joined with line feeds.
std::string DialogText(HWND dialog);

// What the main window answers to the query message.
LRESULT Query(HWND window, WPARAM what, LPARAM which = 0);
// The picture piece the window draws for `button`, as a TButtonPiece value.
LRESULT QueryButtonPiece(HWND window, TButtonId button);
bool HasState(HWND window, LRESULT bits);
std::string StatusText(HWND window);
std::string BalloonText(HWND window);

// Mouse input at a point of the window's client area, posted as the system would.
void MouseMoveTo(HWND window, TPoint point);
// Waits until the window has handled every message posted to it before this call.
bool WaitForPostedMessages(HWND window);
void Click(HWND window, TPoint point);
TPoint Centre(const TRect& rect);
TPoint Centre(TButtonId button);

// Real mouse input (the system's input queue, as from the device) at screen points: moves
// the pointer there step by step, pressing and releasing the left button as told.
void RealMouseMove(POINT to);
void RealMouseButton(bool down);

// The whole screen, and a PNG file of a picture (through the Windows Imaging Component).
TPixelImage CaptureScreen();
// Captures until two captures in a row agree (the screen has settled), then returns it.
TPixelImage CaptureSettledScreen();
void SavePng(const TPixelImage& image, const std::string& path);

// A window of one colour that stands for the desktop behind the updater, so every pixel
// that shows through the updater's holes is known.
class TBackdrop {
 public:
  TBackdrop(const RECT& area, TRgb color);
  ~TBackdrop();
  TBackdrop(const TBackdrop&) = delete;
  TBackdrop& operator=(const TBackdrop&) = delete;
  // Puts the backdrop directly below `window`.
  void PlaceBelow(HWND window);

 private:
  HWND window_ = nullptr;
  TScopedBrush brush_;
};

// Pumps this thread's messages for a while (the backdrop is this thread's window).
void PumpMessages();

}  // namespace quor::test::gui
