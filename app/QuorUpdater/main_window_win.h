#pragma once
// TFormMain: the program's only window. A borderless popup shaped and painted from the
// skin pictures, with self-drawn labels, bars and image buttons, the news pane in a child
// panel, and a tray icon while it is hidden. It hosts the update run (TUpdateHost) and
// carries out the portable window rules of ui/window_rules.h. The layout is that of 96
// DPI scaled to the monitor's density (ui/ui_scale.h): coordinates, fonts, bars, the
// pictures and the region cut from them, again whenever the window moves to a monitor of
// another density.

#include <windows.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/updater_options.h"
#include "engine/update_engine.h"
#include "engine/update_host.h"
#include "gdi_handles_win.h"
#include "news_pane_win.h"
#include "skin_win.h"
#include "tasks/dispatcher.h"
#include "tray_icon_win.h"
#include "ui/image_button.h"
#include "ui/layout.h"
#include "ui/progress_line.h"
#include "ui/status_line.h"
#include "ui/thin_bar.h"
#include "ui/ui_scale.h"
#include "ui/window_drag.h"
#include "ui/window_rules.h"

namespace quor {

struct TFormMainSetup {
  TUpdaterOptions* Options = nullptr;
  TMainThreadDispatcher* Dispatcher = nullptr;
  std::string ExecutablePath;
  TDateTime ExeDate = -1;
  // The registered messages of this installation ("CLOSE==" / "FOCUS==" and the Uid).
  UINT CloseMessage = 0;
  UINT FocusMessage = 0;
  // The application title: task bar, message boxes, tray tooltip.
  std::string Title;
  // False when a hand-over to this newer program started it: it must not hand over again.
  bool SelfUpdateAllowed = true;
  // Where the skin pictures are found; the program itself when null.
  HMODULE Resources = nullptr;
  // The time for the transfer rate; the steady clock when empty.
  TProgressClock Clock;
};

class TFormMain final : public TUpdateHost {
 public:
  explicit TFormMain(const TFormMainSetup& setup);
  ~TFormMain() override;
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  // Creates the window, runs FormCreate and shows it. Throws when the window or its skin
  // cannot be made.
  void Create(int show_command);
  HWND Handle() const { return window_; }

  // TUpdateHost, on the main thread.
  void SetStatus(const std::string& text) override;
  int ProgressSteps() const override;
  void SetFileProgress(const TProgressCount& file) override;
  void SetRunProgress(const TRunProgress& run) override;
  TRetryAnswer AskRetryCancel(const std::string& text, int timeout_ms) override;
  void NotifyHidden(const std::string& title, const std::string& text) override;
  void NavigateNews(const std::string& url) override;
  void RunStarted() override;
  void RunEnded(TRunEnd) override;
  void CloseWindow() override;
  void ProcessPendingMessages() override;

 private:
  struct TButton {
    TButtonLayout Layout;
    // Where it is at the window's scale.
    TRect Bounds;
    // As the strip gives them; they decide which piece is shown.
    TImageButtonPieces Pieces;
    TImageButtonState State;
    // The pieces at the window's scale, premultiplied, one DIB each.
    std::array<TDibSurface, 4> Surfaces;
    void (TFormMain::*Click)() = nullptr;
  };
  enum TTimerId : UINT_PTR { kStartTimer = 1, kCloseTimer = 2, kProgressTimer = 3 };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK GetMessageHook(int code, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // Set-up and tear-down.
  // The skin's pictures in the window's language (the Russian ones where the skin has no
  // others).
  void LoadSkin();
  // The options name another language than the window's words and pictures are in (a
  // remote document may): the window takes it, pictures, captions and all.
  void FollowLanguage();
  // Everything drawn at `scale`: pictures, region, font, bars, buttons, texts. The window
  // itself is then given its size by PlaceWindow.
  void ApplyScale(const TUiScale& scale);
  // The window at its scale's size, with its top-left corner at `where` (in the middle of
  // its monitor when none), its region and its news panel.
  void PlaceWindow(const POINT* where);
  // The density of the monitor the window is on, and the scale for it there.
  UINT WindowDpi() const;
  TUiScale ScaleFor(UINT dpi, HMONITOR monitor) const;
  // WM_DPICHANGED: the window went to a monitor of another density.
  void DpiChanged(UINT dpi, const RECT& suggested);
  void FormCreate();
  void FormDestroy();
  bool FormCloseQuery();
  // Every close request: closes the window when FormCloseQuery allows it.
  void RequestClose();

  // Handlers.
  void CancelButtonClick();
  void CheckButtonClick();
  void StartButtonClick();
  void MinimizeButtonClick();
  void CloseButtonClick(bool from_timer);
  // The Close button's own click; the close timer calls CloseButtonClick(true).
  void CloseButtonClicked() { CloseButtonClick(false); }
  void TrayIconClick();
  // The application message hook: every message the main thread takes from its queue, for
  // any of its windows. True when handled (the message is then not dispatched).
  bool ApplicationEventsMessage(const MSG& message);
  void RunUpdate(bool started_by_timer);
  // The Check and Start buttons as their rule decides for the run's state now.
  void UpdateButtons();
  void ShowError(const std::exception& error);
  void ShowError(const std::string& text);

  // Mouse over the self-drawn buttons.
  void MouseMove(POINT point);
  void MouseLeave();
  void LeftDown(POINT point);
  void LeftUp(POINT point);
  int ButtonAt(POINT point) const;
  TButton& Button(TButtonId id) { return buttons_[ButtonIndex(id)]; }
  const TButton& Button(TButtonId id) const { return buttons_[ButtonIndex(id)]; }
  LRESULT HitTest(LPARAM lparam);

  // Drawing.
  void Paint();
  void Compose(HDC dc, const RECT& area);
  void DrawLabelText(HDC dc, const std::string& text, const TRect& area, int top, TTextAlign align,
                     TRgb color) const;
  void Invalidate(const TRect& area, bool now);
  // The width of a text in the labels' font.
  int TextWidth(std::string_view text) const;
  // Where a label's text covers the window (an empty one the room of a space).
  TRect LabelBounds(const TRect& area, int top, TTextAlign align, const std::string& text) const;
  // The status area's texts laid out again, and redrawn where they changed.
  void UpdateStatusLine();
  // The captions as drawn, to their mirrors (window_query_win.h).
  void MirrorCaptions();
  // The progress line as of now; the timer that refreshes it runs while it moves.
  void RefreshProgressLine();
  void ApplyVisibility();
  LRESULT Query(WPARAM what, LPARAM which) const;

  TUpdaterOptions& options_;
  TMainThreadDispatcher& dispatcher_;
  const std::string executable_path_;
  const UINT close_message_;
  const UINT focus_message_;
  const UINT query_message_;
  const UINT taskbar_created_message_;
  const std::wstring title_;

  HWND window_ = nullptr;
  HWND panel_web_ = nullptr;
  HWND status_mirror_ = nullptr;
  HWND balloon_mirror_ = nullptr;
  HWND progress_mirror_ = nullptr;
  HWND caption_a_mirror_ = nullptr;
  HWND caption_b_mirror_ = nullptr;
  const HMODULE resources_;
  // The language of the window's own words and of its pictures.
  TLanguage language_;
  TScopedHook message_hook_;
  TScopedIcon icon_;
  TScopedIcon small_icon_;
  TScopedFont label_font_;

  // The background as the program carries it, and at the window's scale.
  TPixelImage background_picture_;
  TDibSurface background_;
  TDibSurface back_buffer_;
  TUiScale scale_;
  UINT dpi_ = kLayoutDpi;
  std::vector<RECT> region_rectangles_;
  bool region_set_ = false;
  // The last marker posted by a test driver (see kQueryPostMarker).
  mutable LPARAM last_marker_ = 0;
  std::array<TButton, kButtonCount> buttons_;
  int pressed_button_ = -1;
  bool tracking_mouse_ = false;
  TThinBar progress_bar_;
  TThinBar progress_bar_total_;
  // The last reports, for bars drawn anew at another scale.
  TProgressCount file_progress_;
  TRunProgress run_progress_;
  std::string info_;
  // The captions as they fit their areas at this scale, and the status area's texts.
  std::string label_a_text_;
  std::string label_b_text_;
  std::string progress_text_;
  std::vector<std::string> progress_forms_;
  TStatusLine status_line_;
  TRunBytesLine bytes_line_;
  bool progress_timer_running_ = false;

  TTrayRules tray_rules_;
  std::unique_ptr<TTrayIcon> tray_icon_;
  std::unique_ptr<TNewsPane> news_;
  bool news_shown_ = false;
  bool close_timer_running_ = false;
  bool destroyed_ = false;

  // Last: it refers to the host (this) and is destroyed first.
  TUpdateEngine engine_;
};

}  // namespace quor
