#pragma once
// TFormMain: the program's only window. A borderless popup shaped and painted from the
// skin pictures, with self-drawn labels, bars and image buttons, the news pane in a child
// panel, and a tray icon while it is hidden. It hosts the update run (TUpdateHost) and
// carries out the portable window rules of ui/window_rules.h.

#include <windows.h>

#include <array>
#include <memory>
#include <string>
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
#include "ui/thin_bar.h"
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
  void RunStarted() override { UpdateButtons(); }
  void RunEnded(TRunEnd) override { UpdateButtons(); }
  void CloseWindow() override;
  void ProcessPendingMessages() override;

 private:
  struct TButton {
    TButtonLayout Layout;
    TImageButtonPieces Pieces;
    TImageButtonState State;
    // The strip premultiplied, one DIB for all four pieces.
    std::array<TDibSurface, 4> Surfaces;
    void (TFormMain::*Click)() = nullptr;
  };
  enum TTimerId : UINT_PTR { kStartTimer = 1, kCloseTimer = 2 };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK GetMessageHook(int code, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);

  // Set-up and tear-down.
  void LoadSkin();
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
  void Invalidate(const TRect& area, bool now);
  TRect LabelBounds(const TLabelLayout& label, const std::string& text) const;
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
  TScopedHook message_hook_;
  TScopedIcon icon_;
  TScopedIcon small_icon_;
  TScopedFont label_font_;

  TDibSurface background_;
  TDibSurface back_buffer_;
  std::vector<RECT> region_rectangles_;
  bool region_set_ = false;
  // The last marker posted by a test driver (see kQueryPostMarker).
  mutable LPARAM last_marker_ = 0;
  std::array<TButton, kButtonCount> buttons_;
  int pressed_button_ = -1;
  bool tracking_mouse_ = false;
  TThinBar progress_bar_;
  TThinBar progress_bar_total_;
  std::string info_;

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
