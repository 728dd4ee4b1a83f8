#pragma once
// What the main window tells about itself to a program of the same desktop that asks: the
// GUI tests read it to see the window's state without guessing from pixels. It is read-only.

#include <windows.h>

namespace quor {

// The window class, so a program can find the window by FindWindowW.
inline constexpr const wchar_t* kMainWindowClass = L"TFormMain";

// Sent to the main window: wParam selects what, the answer is the result.
inline constexpr const wchar_t* kWindowQueryMessageName = L"QuorUpdater.WindowQuery";
enum TWindowQuery : WPARAM {
  kQueryState = 1,        // kState* bits below
  kQueryFileBar = 2,      // position of the current-file bar
  kQueryTotalBar = 3,     // position of the overall bar
  kQueryButtonPiece = 4,  // lParam: a ButtonIndex; the TButtonPiece drawn
  // Posted (not sent) with a serial in lParam: the window remembers it once it has handled
  // everything posted before, which kQueryLastMarker then answers.
  kQueryPostMarker = 5,
  kQueryLastMarker = 6,
  // The factor the layout of 96 DPI is drawn at, as a fraction, and the monitor's DPI.
  kQueryScaleNumerator = 7,
  kQueryScaleDenominator = 8,
  kQueryDpi = 9,
};

enum TStateBits : LRESULT {
  kStateBusy = 1 << 0,
  kStateCancelled = 1 << 1,
  kStateUpdated = 1 << 2,
  kStateCheckEnabled = 1 << 3,
  kStateStartEnabled = 1 << 4,
  kStateWindowShown = 1 << 5,
  kStateTrayIconShown = 1 << 6,
  kStateNewsShown = 1 << 7,
  kStateForceFullCheck = 1 << 8,
  kStateRegionSet = 1 << 9,
};

// Hidden child windows whose text (WM_GETTEXT) mirrors a text of the window.
inline constexpr int kStatusMirrorId = 100;    // the status line
inline constexpr int kBalloonMirrorId = 101;   // the tray balloon: title, a line feed, text
inline constexpr int kProgressMirrorId = 102;  // the progress line beside the status
inline constexpr int kCaptionAMirrorId = 103;  // the captions in front of the bars, as drawn
inline constexpr int kCaptionBMirrorId = 104;

// The tray icon's notifications.
inline constexpr UINT kTrayIconMessage = WM_APP + 2;

}  // namespace quor
