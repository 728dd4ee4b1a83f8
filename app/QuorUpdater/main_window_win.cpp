#include "main_window_win.h"

#include <windowsx.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "launch/game_launch.h"
#include "message_box_win.h"
#include "picture_win.h"
#include "resource_ids.h"
#include "shell/message_pump_win.h"
#include "shell/wide_text_win.h"
#include "ui/button_rules.h"
#include "ui/progress_bars.h"
#include "ui/window_region.h"
#include "window_query_win.h"

namespace quor {
namespace {

constexpr const wchar_t* kPanelClass = L"TFormMain.PanelWeb";

// The one window of the program; the message hook has no other way to reach it.
TFormMain* g_main_window = nullptr;

RECT ToWin(const TRect& r) {
  return {r.Left, r.Top, r.Right(), r.Bottom()};
}
COLORREF ToColorRef(TRgb c) {
  return RGB(c.Red, c.Green, c.Blue);
}

size_t PieceSlot(TButtonPiece piece) {
  switch (piece) {
    case TButtonPiece::Hover:
      return 1;
    case TButtonPiece::Pressed:
      return 2;
    case TButtonPiece::Disabled:
      return 3;
    default:
      return 0;
  }
}

void RegisterClasses(HINSTANCE instance, HICON icon, HICON small_icon, WNDPROC main_proc,
                     WNDPROC panel_proc) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_DBLCLKS;
  window_class.lpfnWndProc = main_proc;
  window_class.hInstance = instance;
  window_class.hIcon = icon;
  window_class.hIconSm = small_icon;
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.lpszClassName = kMainWindowClass;
  RegisterClassExW(&window_class);  // fails harmlessly when already registered

  WNDCLASSEXW panel_class{};
  panel_class.cbSize = sizeof panel_class;
  panel_class.lpfnWndProc = panel_proc;
  panel_class.hInstance = instance;
  panel_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  panel_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  panel_class.lpszClassName = kPanelClass;
  RegisterClassExW(&panel_class);
}

}  // namespace

TFormMain::TFormMain(const TFormMainSetup& setup)
    : options_(*setup.Options),
      dispatcher_(*setup.Dispatcher),
      executable_path_(setup.ExecutablePath),
      close_message_(setup.CloseMessage),
      focus_message_(setup.FocusMessage),
      query_message_(RegisterWindowMessageW(kWindowQueryMessageName)),
      taskbar_created_message_(RegisterWindowMessageW(L"TaskbarCreated")),
      title_(Utf8ToWide(setup.Title)),
      progress_bar_(kProgressBar.Bounds.Width, kProgressBar.Bounds.Height, kProgressBar.Color1,
                    kProgressBar.Color2, kProgressBar.Background),
      progress_bar_total_(kProgressBarTotal.Bounds.Width, kProgressBarTotal.Bounds.Height,
                          kProgressBarTotal.Color1, kProgressBarTotal.Color2,
                          kProgressBarTotal.Background),
      engine_(*setup.Options, *this, *setup.Dispatcher, setup.ExecutablePath, setup.ExeDate) {
  engine_.SelfUpdateAllowed = setup.SelfUpdateAllowed;
}

TFormMain::~TFormMain() {
  if (window_ && !destroyed_) DestroyWindow(window_);
  if (g_main_window == this) g_main_window = nullptr;
}

void TFormMain::Create(int show_command) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  icon_.Reset(
      static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0)));
  small_icon_.Reset(static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDI_APPLICATION_ICON),
                                                  IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                  GetSystemMetrics(SM_CYSMICON), 0)));
  RegisterClasses(instance, icon_.Get(), small_icon_.Get(), &TFormMain::WindowProc,
                  &TFormMain::PanelProc);

  // The skin decides the window's size, so it is read before the window exists.
  LoadSkin();
  const int width = background_.Width();
  const int height = background_.Height();
  // Borderless popup in the centre of the primary screen.
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  g_main_window = this;
  window_ = CreateWindowExW(WS_EX_APPWINDOW, kMainWindowClass, title_.c_str(),
                            WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, left, top,
                            width, height, nullptr, nullptr, instance, this);
  if (!window_) throw std::runtime_error("Cannot create the main window");
  FormCreate();
  ShowWindow(window_, show_command);
  UpdateWindow(window_);
}

void TFormMain::LoadSkin() {
  const TPixelImage background = LoadResourcePicture(L"BACKGROUND");
  background_ = TDibSurface(background);
  back_buffer_ = TDibSurface(background.Width(), background.Height());

  struct TButtonClick {
    TButtonId Id;
    void (TFormMain::*Handler)();
  };
  static constexpr auto kClicks = std::to_array<TButtonClick>({
      {TButtonId::Start, &TFormMain::StartButtonClick},
      {TButtonId::Check, &TFormMain::CheckButtonClick},
      {TButtonId::Cancel, &TFormMain::CancelButtonClick},
      {TButtonId::Minimize, &TFormMain::MinimizeButtonClick},
      {TButtonId::Close, &TFormMain::CloseButtonClicked},
  });
  static_assert(HasOneEntryPerButton(kClicks));
  for (size_t i = 0; i < kButtonCount; ++i) {
    TButton& button = buttons_[i];
    button.Layout = kButtons[i];
    const TPixelImage strip =
        LoadResourcePicture(Utf8ToWide(button.Layout.Picture.Resource).c_str());
    button.Pieces = CutButtonStrip(strip);
    for (TButtonPiece piece : {TButtonPiece::Normal, TButtonPiece::Hover, TButtonPiece::Pressed,
                               TButtonPiece::Disabled}) {
      const TPixelImage& image = PieceImage(button.Pieces, piece);
      if (!image.Empty()) button.Surfaces[PieceSlot(piece)] = TDibSurface(image);
    }
    button.Click = kClicks[i].Handler;
  }

  // The window's outline: every run of non-key pixels of the background.
  std::vector<RECT> rectangles;
  for (const TRegionRun& run : RegionRuns(background, kKeyColor))
    rectangles.push_back({run.X0, run.Y, run.X1, run.Y + 1});
  region_rectangles_ = std::move(rectangles);
}

void TFormMain::FormCreate() {
  // Start and Check stay disabled until the first run has ended.
  Button(TButtonId::Start).State.SetEnabled(false);
  Button(TButtonId::Check).State.SetEnabled(false);

  // The region belongs to the window once it is set.
  TScopedRegion region = RegionFromRectangles(region_rectangles_);
  if (region && SetWindowRgn(window_, region.Get(), TRUE)) {
    (void)region.Take();
    region_set_ = true;
  }

  label_font_.Reset(CreateFontW(-kLabelFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                Utf8ToWide(kLabelFontName).c_str()));

  tray_icon_ = std::make_unique<TTrayIcon>(window_, kTrayIconMessage,
                                           small_icon_ ? small_icon_.Get() : icon_.Get(), title_);
  message_hook_.Reset(
      SetWindowsHookExW(WH_GETMESSAGE, &TFormMain::GetMessageHook, nullptr, GetCurrentThreadId()));

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Texts the tests read across processes; never shown.
  status_mirror_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, window_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusMirrorId)),
                                   instance, nullptr);
  balloon_mirror_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, window_,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kBalloonMirrorId)),
                                    instance, nullptr);

  // The news pane's panel, hidden until a page has loaded.
  panel_web_ = CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_CLIPCHILDREN,
                               kNewsPanelBounds.Left, kNewsPanelBounds.Top, kNewsPanelBounds.Width,
                               kNewsPanelBounds.Height, window_, nullptr, instance, this);
  // The pane shows the panel itself once the first page has completed.
  news_ = std::make_unique<TNewsPane>(panel_web_, [this] { news_shown_ = true; });

  try {
    ApplyHomeDirRule(options_, executable_path_);
  } catch (const std::exception& error) {
    // A damaged stored date: the home folder is fixed all the same; the player is told, as
    // any error that escapes the window's set-up.
    ShowError(error);
  }
  engine_.ForceFullCheck = false;
  SetTimer(window_, kStartTimer, kStartTimerMs, nullptr);
}

void TFormMain::FormDestroy() {
  KillTimer(window_, kStartTimer);
  KillTimer(window_, kCloseTimer);
  message_hook_.Reset();
  tray_icon_.reset();
  // The browser goes while its panel still exists.
  news_.reset();
}

bool TFormMain::FormCloseQuery() {
  const TCloseQueryDecision decision = DecideCloseQuery(engine_.Busy());
  if (decision.CancelRun) {
    engine_.SetCancelled(true);
    SetStatus(kTextCancelling);
  }
  return decision.MayClose;
}

void TFormMain::RequestClose() {
  if (!window_ || destroyed_) return;
  if (FormCloseQuery()) DestroyWindow(window_);
}

// --- TUpdateHost ---------------------------------------------------------------------------

void TFormMain::SetStatus(const std::string& text) {
  if (text == info_) return;
  const TRect before = LabelBounds(kInfoLabel, info_);
  info_ = text;
  if (status_mirror_) SetWindowTextW(status_mirror_, Utf8ToWide(text).c_str());
  const TRect after = LabelBounds(kInfoLabel, info_);
  Invalidate(before, false);
  Invalidate(after, true);
}

// One report per pixel the file bar can move.
int TFormMain::ProgressSteps() const {
  return progress_bar_.Max();
}

// Worker reports reach this on the main thread through the dispatcher's one queue, in the
// order they were made, so the bar needs no lock of its own.
void TFormMain::SetFileProgress(const TProgressCount& file) {
  if (progress_bar_.SetPosition(FileBarPosition(file, progress_bar_.Max())))
    Invalidate(kProgressBar.Bounds, true);
}

void TFormMain::SetRunProgress(const TRunProgress& run) {
  if (progress_bar_total_.SetPosition(TotalBarPosition(run, progress_bar_total_.Max())))
    Invalidate(kProgressBarTotal.Bounds, true);
}

TRetryAnswer TFormMain::AskRetryCancel(const std::string& text, int timeout_ms) {
  return AskRetryCancelBox(window_, Utf8ToWide(text), title_, timeout_ms);
}

void TFormMain::NotifyHidden(const std::string& title, const std::string& text) {
  if (!tray_rules_.NotifyHidden(title, text)) return;
  if (tray_icon_) tray_icon_->ShowBalloon(Utf8ToWide(title), Utf8ToWide(text));
  if (balloon_mirror_) SetWindowTextW(balloon_mirror_, Utf8ToWide(title + "\n" + text).c_str());
}

void TFormMain::NavigateNews(const std::string& url) {
  // The first page stays for the window's lifetime: no second navigation once it has one.
  if (news_ && !news_->HasDocument()) news_->Navigate(url);
}

void TFormMain::UpdateButtons() {
  const TButtonStates states =
      DecideButtons(ButtonFacts(options_, engine_.Busy(), engine_.Updated()));
  Button(TButtonId::Check).State.SetEnabled(states.CheckEnabled);
  Button(TButtonId::Start).State.SetEnabled(states.StartEnabled);
  Invalidate(ButtonLayout(TButtonId::Check).Bounds, false);
  Invalidate(ButtonLayout(TButtonId::Start).Bounds, true);
}

void TFormMain::CloseWindow() {
  // The run is still on the stack; the close goes through the queue after it returns.
  if (window_ && !destroyed_) PostMessageW(window_, WM_CLOSE, 0, 0);
}

void TFormMain::ProcessPendingMessages() {
  {
    // A quit request is back in the queue before the tasks run, for the program's own loop.
    TMessagePump pump;
    pump.DispatchWaiting();
  }
  dispatcher_.ProcessPending();
}

// --- handlers ------------------------------------------------------------------------------

void TFormMain::RunUpdate(bool started_by_timer) {
  // The engine keeps its own errors inside the run; anything else is shown like any error
  // that escapes a handler.
  try {
    engine_.RunUpdate(started_by_timer);
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TFormMain::CheckButtonClick() {
  engine_.ForceFullCheck = true;
  RunUpdate(false);
}

void TFormMain::CancelButtonClick() {
  RequestClose();
}

void TFormMain::StartButtonClick() {
  const TLaunchOutcome launch = LaunchGame(options_);
  // The window program keeps no log file; a debugger or a trace tool shows the line.
  if (!launch.RightsNote.empty())
    OutputDebugStringW(Utf8ToWide("QuorUpdater: " + launch.RightsNote + "\n").c_str());
  switch (launch.Result) {
    case TLaunchResult::AlreadyRunning:
      // A game already running from this folder: nothing happens at all.
      return;
    case TLaunchResult::ProgramRefused:
      // The window stays open, so the player can read why nothing started.
      SetStatus(kTextGameProgramRefused + options_.RunProgram);
      return;
    case TLaunchResult::Started:
    case TLaunchResult::ProgramMissing:
    case TLaunchResult::StartFailed:
      break;
  }
  if (options_.CloseUpdater()) RequestClose();
}

void TFormMain::MinimizeButtonClick() {
  tray_rules_.HideToTray();
  ApplyVisibility();
}

void TFormMain::CloseButtonClick(bool from_timer) {
  switch (DecideCloseButton(engine_.Busy(), from_timer)) {
    case TCloseButtonAction::CancelAndStartTimer:
      engine_.SetCancelled(true);
      if (!close_timer_running_) {
        close_timer_running_ = SetTimer(window_, kCloseTimer, kCloseTimerMs, nullptr) != 0;
      }
      return;
    case TCloseButtonAction::CancelAndTickAgain:
      engine_.SetCancelled(true);
      return;
    case TCloseButtonAction::StopTimerAndClose:
      KillTimer(window_, kCloseTimer);
      close_timer_running_ = false;
      RequestClose();
      return;
    case TCloseButtonAction::Close:
      RequestClose();
      return;
  }
}

void TFormMain::TrayIconClick() {
  tray_rules_.TrayIconClick();
  if (tray_icon_) tray_icon_->ClearBalloon();
  if (balloon_mirror_) SetWindowTextW(balloon_mirror_, L"");
  ApplyVisibility();
}

void TFormMain::ApplyVisibility() {
  if (!window_ || destroyed_) return;
  if (tray_rules_.WindowShown()) {
    // A window minimized by other means (another program, "minimize all") is not in the
    // tray, and showing alone would leave it minimized: it is restored instead.
    ShowWindow(window_, IsIconic(window_) ? SW_RESTORE : SW_SHOW);
    if (tray_icon_) tray_icon_->Hide();
  } else {
    ShowWindow(window_, SW_HIDE);
    if (tray_icon_) tray_icon_->Show();
  }
}

bool TFormMain::ApplicationEventsMessage(const MSG& message) {
  switch (ClassifyQueuedMessage(message.message, message.wParam, focus_message_, close_message_)) {
    case TQueuedMessageKind::Focus:
      TrayIconClick();
      // While a question of the run is open the window is disabled: the question is what
      // the player must see and answer.
      SetForegroundWindow(GetLastActivePopup(window_));
      return true;
    case TQueuedMessageKind::Close:
      // Through the queue: closing from inside the hook would destroy the window while
      // the system is still in the middle of handing out this message.
      PostMessageW(window_, WM_CLOSE, 0, 0);
      return true;
    case TQueuedMessageKind::Minimize:
      MinimizeButtonClick();
      return true;
    case TQueuedMessageKind::None:
      return false;
  }
  return false;
}

void TFormMain::ShowError(const std::exception& error) {
  MessageBoxW(window_, Utf8ToWide(error.what()).c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

// --- mouse ---------------------------------------------------------------------------------

int TFormMain::ButtonAt(POINT point) const {
  for (size_t i = 0; i < kButtonCount; ++i) {
    if (buttons_[i].Layout.Bounds.Contains(TPoint{point.x, point.y})) return static_cast<int>(i);
  }
  return -1;
}

void TFormMain::MouseMove(POINT point) {
  if (!tracking_mouse_) {
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, window_, 0};
    tracking_mouse_ = TrackMouseEvent(&track) != FALSE;
  }
  const int over = ButtonAt(point);
  for (size_t i = 0; i < kButtonCount; ++i) {
    TButton& button = buttons_[i];
    const TButtonPiece before = ChooseButtonPiece(button.State, button.Pieces);
    if (static_cast<int>(i) == over) {
      if (button.State.Hover()) {
        button.State.MouseMove();
      } else {
        button.State.MouseEnter();
      }
    } else if (button.State.Hover()) {
      button.State.MouseLeave();
    }
    if (ChooseButtonPiece(button.State, button.Pieces) != before)
      Invalidate(button.Layout.Bounds, false);
  }
}

void TFormMain::MouseLeave() {
  tracking_mouse_ = false;
  for (TButton& button : buttons_) {
    if (!button.State.Hover()) continue;
    button.State.MouseLeave();
    Invalidate(button.Layout.Bounds, false);
  }
}

void TFormMain::LeftDown(POINT point) {
  MouseMove(point);
  const int over = ButtonAt(point);
  if (over < 0 || !buttons_[static_cast<size_t>(over)].State.Enabled()) return;
  buttons_[static_cast<size_t>(over)].State.LeftPress();
  pressed_button_ = over;
  SetCapture(window_);
  Invalidate(buttons_[static_cast<size_t>(over)].Layout.Bounds, false);
}

void TFormMain::LeftUp(POINT point) {
  const int pressed = std::exchange(pressed_button_, -1);
  if (GetCapture() == window_) ReleaseCapture();
  if (pressed < 0) return;
  TButton& button = buttons_[static_cast<size_t>(pressed)];
  const bool clicked =
      button.State.LeftRelease(button.Layout.Bounds.Contains(TPoint{point.x, point.y}));
  Invalidate(button.Layout.Bounds, true);
  if (clicked) (this->*button.Click)();
}

LRESULT TFormMain::HitTest(LPARAM lparam) {
  const TPoint screen = UnpackMessagePoint(static_cast<uint32_t>(lparam));
  POINT point{screen.X, screen.Y};
  ScreenToClient(window_, &point);
  std::vector<TDrawnControl> controls;
  controls.push_back({TControlKind::Label, LabelBounds(kInfoLabel, info_)});
  controls.push_back({TControlKind::Label, LabelBounds(kLabelA, kLabelA.Text)});
  controls.push_back({TControlKind::Label, LabelBounds(kLabelB, kLabelB.Text)});
  controls.push_back({TControlKind::Bar, kProgressBar.Bounds});
  controls.push_back({TControlKind::Bar, kProgressBarTotal.Bounds});
  for (const TButton& button : buttons_)
    controls.push_back({TControlKind::Button, button.Layout.Bounds, true, button.State.Enabled()});
  return DragHitTest(controls, TPoint{point.x, point.y});
}

// --- drawing -------------------------------------------------------------------------------

TRect TFormMain::LabelBounds(const TLabelLayout& label, const std::string& text) const {
  TRect bounds{label.Origin.X, label.Origin.Y, 0, 0};
  if (!back_buffer_.Dc() || !label_font_) return bounds;
  const std::wstring measured = Utf8ToWide(LabelMeasureText(text));
  TSelectObject font(back_buffer_.Dc(), label_font_.Get());
  SIZE size{};
  if (GetTextExtentPoint32W(back_buffer_.Dc(), measured.c_str(), static_cast<int>(measured.size()),
                            &size)) {
    bounds.Width = size.cx;
    bounds.Height = size.cy;
  }
  return bounds;
}

void TFormMain::Invalidate(const TRect& area, bool now) {
  if (!window_ || destroyed_ || area.Empty()) return;
  const RECT rect = ToWin(area);
  InvalidateRect(window_, &rect, FALSE);
  // Bars and the status line change in the middle of a run's work: show them at once.
  if (now) UpdateWindow(window_);
}

void TFormMain::Compose(HDC dc, const RECT& area) {
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
  background_.Copy(dc, 0, 0, 0, 0, background_.Width(), background_.Height());

  // Labels: text only, over the background.
  SetBkMode(dc, TRANSPARENT);
  {
    TSelectObject font(dc, label_font_.Get());
    for (const auto& [label, text] :
         {std::pair{&kLabelA, std::string(kLabelA.Text)},
          std::pair{&kLabelB, std::string(kLabelB.Text)}, std::pair{&kInfoLabel, info_}}) {
      if (text.empty()) continue;
      SetTextColor(dc, ToColorRef(label->Color));
      const std::wstring wide = Utf8ToWide(text);
      TextOutW(dc, label->Origin.X, label->Origin.Y, wide.c_str(), static_cast<int>(wide.size()));
    }
  }

  // Bars: drawn by the skin's bar rules into a picture, copied in one step.
  for (const auto& [bar, layout] : {std::pair{&progress_bar_, &kProgressBar},
                                    std::pair{&progress_bar_total_, &kProgressBarTotal}}) {
    const TPixelImage picture = bar->Draw();
    DrawPixels(dc, layout->Bounds.Left, layout->Bounds.Top, picture.Width(), picture.Height(),
               reinterpret_cast<const uint8_t*>(picture.Pixels().data()));
  }

  // Buttons: the piece their state picks, blended by its alpha.
  for (const TButton& button : buttons_) {
    const TButtonPiece piece = ChooseButtonPiece(button.State, button.Pieces);
    if (piece == TButtonPiece::None) continue;
    const TDibSurface& surface = button.Surfaces[PieceSlot(piece)];
    // The piece is drawn centred in the button, which is the piece's own size.
    const TRect& bounds = button.Layout.Bounds;
    const int x = bounds.Left + (bounds.Width - surface.Width()) / 2;
    const int y = bounds.Top + (bounds.Height - surface.Height()) / 2;
    surface.Blend(dc, x, y, 0, 0, surface.Width(), surface.Height());
  }
  RestoreDC(dc, saved);
}

void TFormMain::Paint() {
  PAINTSTRUCT paint;
  const HDC dc = BeginPaint(window_, &paint);
  if (!dc) return;
  if (!back_buffer_.Empty()) {
    Compose(back_buffer_.Dc(), paint.rcPaint);
    back_buffer_.Copy(dc, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.left,
                      paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
                      paint.rcPaint.bottom - paint.rcPaint.top);
  }
  EndPaint(window_, &paint);
}

LRESULT TFormMain::Query(WPARAM what, LPARAM which) const {
  switch (what) {
    case kQueryState: {
      LRESULT state = 0;
      if (engine_.Busy()) state |= kStateBusy;
      if (engine_.Cancelled()) state |= kStateCancelled;
      if (engine_.Updated()) state |= kStateUpdated;
      if (Button(TButtonId::Check).State.Enabled()) state |= kStateCheckEnabled;
      if (Button(TButtonId::Start).State.Enabled()) state |= kStateStartEnabled;
      if (IsWindowVisible(window_)) state |= kStateWindowShown;
      if (tray_icon_ && tray_icon_->Visible()) state |= kStateTrayIconShown;
      if (news_shown_) state |= kStateNewsShown;
      if (engine_.ForceFullCheck) state |= kStateForceFullCheck;
      if (region_set_) state |= kStateRegionSet;
      return state;
    }
    case kQueryFileBar:
      return progress_bar_.Position();
    case kQueryTotalBar:
      return progress_bar_total_.Position();
    case kQueryButtonPiece: {
      if (which < 0 || static_cast<size_t>(which) >= kButtonCount) return -1;
      const TButton& button = buttons_[static_cast<size_t>(which)];
      return static_cast<LRESULT>(ChooseButtonPiece(button.State, button.Pieces));
    }
    case kQueryPostMarker:
      last_marker_ = which;
      return 0;
    case kQueryLastMarker:
      return last_marker_;
  }
  return -1;
}

// --- window procedure ----------------------------------------------------------------------

LRESULT CALLBACK TFormMain::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<TFormMain*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCCREATE) {
    self = static_cast<TFormMain*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  // No C++ exception may cross the system's frames; what escapes a handler is shown.
  try {
    return self->HandleMessage(message, wparam, lparam);
  } catch (const std::exception& error) {
    self->ShowError(error);
    return 0;
  }
}

LRESULT TFormMain::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  const POINT point{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the paint covers every pixel
    case WM_PAINT:
      Paint();
      return 0;
    case WM_NCHITTEST: {
      const LRESULT system = DefWindowProcW(window_, message, wparam, lparam);
      if (system != HTCLIENT) return system;
      return HitTest(lparam);
    }
    case WM_MOUSEMOVE:
      MouseMove(point);
      return 0;
    case WM_MOUSELEAVE:
      MouseLeave();
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      LeftDown(point);
      return 0;
    case WM_LBUTTONUP:
      LeftUp(point);
      return 0;
    case WM_CAPTURECHANGED:
      if (pressed_button_ >= 0 && reinterpret_cast<HWND>(lparam) != window_) {
        // Capture taken away (a message box came up): the press ends without a click.
        const int pressed = std::exchange(pressed_button_, -1);
        buttons_[static_cast<size_t>(pressed)].State.LeftRelease(false);
        Invalidate(buttons_[static_cast<size_t>(pressed)].Layout.Bounds, false);
      }
      return 0;
    case WM_TIMER:
      if (wparam == kStartTimer) {
        // One shot: the first run starts once.
        KillTimer(window_, kStartTimer);
        RunUpdate(true);
      } else if (wparam == kCloseTimer) {
        CloseButtonClick(true);
      }
      return 0;
    case WM_SYSCOMMAND:
      // A minimize request that reaches the window directly (the task bar) goes to the tray
      // too; a borderless skinned window has no minimized look.
      if ((wparam & 0xFFF0) == SC_MINIMIZE) {
        MinimizeButtonClick();
        return 0;
      }
      break;
    case WM_CLOSE:
      RequestClose();
      return 0;
    case WM_DESTROY:
      FormDestroy();
      destroyed_ = true;
      PostQuitMessage(0);
      return 0;
    case kTrayIconMessage:
      if (lparam == WM_LBUTTONUP) TrayIconClick();
      return 0;
    default:
      if (message == query_message_ && query_message_ != 0) return Query(wparam, lparam);
      if (message == taskbar_created_message_ && taskbar_created_message_ != 0 && tray_icon_) {
        tray_icon_->Restore();
        return 0;
      }
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT CALLBACK TFormMain::PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT CALLBACK TFormMain::GetMessageHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == PM_REMOVE && g_main_window && !g_main_window->destroyed_) {
    auto* message = reinterpret_cast<MSG*>(lparam);
    try {
      // Keys for the page go to the browser first, in every message loop of the thread.
      if (message->message >= WM_KEYFIRST && message->message <= WM_KEYLAST &&
          g_main_window->news_ && g_main_window->news_->TranslateAccelerator(*message)) {
        message->message = WM_NULL;
        return CallNextHookEx(nullptr, code, wparam, lparam);
      }
      // A handled message is turned into WM_NULL, which nobody acts on.
      if (g_main_window->ApplicationEventsMessage(*message)) message->message = WM_NULL;
    } catch (const std::exception& error) {
      g_main_window->ShowError(error);
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace quor
