#include "main_window_win.h"

#include <windowsx.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "launch/game_launch.h"
#include "launch/launch_texts.h"
#include "message_box_win.h"
#include "picture_win.h"
#include "resource_ids.h"
#include "shell/message_pump_win.h"
#include "shell/text_utils.h"
#include "shell/wide_text_win.h"
#include "startup/startup_texts.h"
#include "ui/button_rules.h"
#include "ui/picture_scale.h"
#include "ui/progress_bars.h"
#include "ui/text_fit.h"
#include "ui/window_region.h"
#include "ui/window_texts.h"
#include "window_query_win.h"

namespace quor {
namespace {

constexpr const wchar_t* kPanelClass = L"TFormMain.PanelWeb";

// Sent when the window has moved to a monitor of another density (the headers of the
// Windows 7 target do not name it). wParam: the new DPI, lParam: the suggested rectangle.
constexpr UINT kDpiChangedMessage = 0x02E0;
// How often the progress line is redrawn while bytes are to come, with or without reports.
constexpr UINT kProgressRefreshMs = 250;

// The one window of the program; the message hook has no other way to reach it.
TFormMain* g_main_window = nullptr;

RECT ToWin(const TRect& r) {
  return {r.Left, r.Top, r.Right(), r.Bottom()};
}
COLORREF ToColorRef(TRgb c) {
  return RGB(c.Red, c.Green, c.Blue);
}

// The density of the monitor under `window`: GetDpiForWindow where the system has it
// (Windows 10), looked up so that the program still starts on older systems, which have
// one density for every monitor.
UINT DpiOfWindow(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto get_dpi = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (get_dpi) {
    if (const UINT dpi = get_dpi(window); dpi > 0) return dpi;
  }
  const TWindowDc screen(nullptr);
  const int dpi = screen.Get() ? GetDeviceCaps(screen.Get(), LOGPIXELSX) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : kLayoutDpi;
}

MONITORINFO MonitorInfo(HMONITOR monitor) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) {
    info.rcMonitor = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    info.rcWork = info.rcMonitor;
  }
  return info;
}

// `start` moved so that `length` from it lies within `low`..`high` where it can; when it
// cannot, its start is at `low` (the title ornament stays in view).
int KeepWithin(int start, int length, int low, int high) {
  return std::max(low, std::min(start, high - length));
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
      resources_(setup.Resources),
      language_(setup.Options->Language),
      progress_bar_(kProgressBar.Bounds.Width, kProgressBar.Bounds.Height, kProgressBar.Color1,
                    kProgressBar.Color2, kProgressBar.Background),
      progress_bar_total_(kProgressBarTotal.Bounds.Width, kProgressBarTotal.Bounds.Height,
                          kProgressBarTotal.Color1, kProgressBarTotal.Color2,
                          kProgressBarTotal.Background),
      bytes_line_(setup.Options->Language, setup.Clock),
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

  // The skin decides the window's size, so it is read before the window exists; it is
  // drawn at 96 DPI until the window knows its monitor.
  LoadSkin();
  ApplyScale(TUiScale());
  g_main_window = this;
  window_ =
      CreateWindowExW(WS_EX_APPWINDOW, kMainWindowClass, title_.c_str(),
                      WS_POPUP | WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0,
                      background_.Width(), background_.Height(), nullptr, nullptr, instance, this);
  if (!window_) throw std::runtime_error("Cannot create the main window");
  dpi_ = WindowDpi();
  if (const TUiScale scale = ScaleFor(dpi_, MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY));
      !(scale == scale_))
    ApplyScale(scale);
  FormCreate();
  ShowWindow(window_, show_command);
  UpdateWindow(window_);
}

void TFormMain::LoadSkin() {
  background_picture_ = LoadSkinPicture(kBackgroundPicture, language_, resources_);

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
    button.Pieces = CutButtonStrip(LoadSkinPicture(button.Layout.Picture, language_, resources_));
    button.Click = kClicks[i].Handler;
  }
}

void TFormMain::ApplyScale(const TUiScale& scale) {
  scale_ = scale;
  // The background with its holes kept sharp, and the window's outline cut from it: every
  // run of non-key pixels.
  const TSize size = scale.Apply(TSize{background_picture_.Width(), background_picture_.Height()});
  const TPixelImage background =
      ScaleKeyedPicture(background_picture_, size.Width, size.Height, kKeyColor);
  background_ = TDibSurface(background);
  back_buffer_ = TDibSurface(background.Width(), background.Height());
  std::vector<RECT> rectangles;
  for (const TRegionRun& run : RegionRuns(background, kKeyColor))
    rectangles.push_back({run.X0, run.Y, run.X1, run.Y + 1});
  region_rectangles_ = std::move(rectangles);

  for (TButton& button : buttons_) {
    button.Bounds = scale.Apply(button.Layout.Bounds);
    for (TButtonPiece piece : {TButtonPiece::Normal, TButtonPiece::Hover, TButtonPiece::Pressed,
                               TButtonPiece::Disabled}) {
      const TPixelImage& image = PieceImage(button.Pieces, piece);
      TDibSurface& surface = button.Surfaces[PieceSlot(piece)];
      if (image.Empty()) {
        surface = TDibSurface();
        continue;
      }
      // A piece of the button's own size fills the button at every scale; another is
      // scaled as it is and drawn centred.
      const int width = image.Width() == button.Layout.Bounds.Width ? button.Bounds.Width
                                                                    : scale.Apply(image.Width());
      const int height = image.Height() == button.Layout.Bounds.Height
                             ? button.Bounds.Height
                             : scale.Apply(image.Height());
      surface = TDibSurface(ScalePicture(image, width, height));
    }
  }

  label_font_.Reset(CreateFontW(-scale.Apply(kLabelFontHeight), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                                FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                                Utf8ToWide(kLabelFontName).c_str()));

  // The bars as wide as they are now, at the positions the last reports give there.
  const TRect file_bar = scale.Apply(kProgressBar.Bounds);
  progress_bar_ = TThinBar(file_bar.Width, file_bar.Height, kProgressBar.Color1,
                           kProgressBar.Color2, kProgressBar.Background);
  progress_bar_.SetPosition(FileBarPosition(file_progress_, progress_bar_.Max()));
  const TRect total_bar = scale.Apply(kProgressBarTotal.Bounds);
  progress_bar_total_ = TThinBar(total_bar.Width, total_bar.Height, kProgressBarTotal.Color1,
                                 kProgressBarTotal.Color2, kProgressBarTotal.Background);
  progress_bar_total_.SetPosition(TotalBarPosition(run_progress_, progress_bar_total_.Max()));

  const auto measure = [this](std::string_view text) { return TextWidth(text); };
  const auto caption = [&](const TLabelLayout& label) {
    return FitText(WindowText(*label.Caption, language_), scale.Apply(label.Area).Width, measure,
                   TEllipsisAt::End);
  };
  label_a_text_ = caption(kLabelA);
  label_b_text_ = caption(kLabelB);
  MirrorCaptions();
  UpdateStatusLine();
}

void TFormMain::MirrorCaptions() {
  if (caption_a_mirror_) SetWindowTextW(caption_a_mirror_, Utf8ToWide(label_a_text_).c_str());
  if (caption_b_mirror_) SetWindowTextW(caption_b_mirror_, Utf8ToWide(label_b_text_).c_str());
}

void TFormMain::FollowLanguage() {
  if (options_.Language == language_) return;
  language_ = options_.Language;
  bytes_line_.SetLanguage(language_);
  // The buttons keep their states; only their pictures change.
  LoadSkin();
  ApplyScale(scale_);
  if (!window_ || destroyed_) return;
  RECT rect{};
  GetWindowRect(window_, &rect);
  const POINT where{rect.left, rect.top};
  PlaceWindow(&where);
}

void TFormMain::PlaceWindow(const POINT* where) {
  const int width = background_.Width();
  const int height = background_.Height();
  RECT wanted{};
  if (where) {
    wanted = {where->x, where->y, where->x + width, where->y + height};
  } else {
    // In the middle of the monitor the window is on.
    const RECT monitor =
        MonitorInfo(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY)).rcMonitor;
    const int left = monitor.left + (monitor.right - monitor.left - width) / 2;
    const int top = monitor.top + (monitor.bottom - monitor.top - height) / 2;
    wanted = {left, top, left + width, top + height};
  }
  // Clear of the task bar where the window fits beside it.
  const RECT work = MonitorInfo(MonitorFromRect(&wanted, MONITOR_DEFAULTTONEAREST)).rcWork;
  const int left = KeepWithin(wanted.left, width, work.left, work.right);
  const int top = KeepWithin(wanted.top, height, work.top, work.bottom);
  SetWindowPos(window_, nullptr, left, top, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);

  // The region belongs to the window once it is set.
  TScopedRegion region = RegionFromRectangles(region_rectangles_);
  if (region && SetWindowRgn(window_, region.Get(), TRUE)) {
    (void)region.Take();
    region_set_ = true;
  }
  if (panel_web_) {
    const TRect panel = scale_.Apply(kNewsPanelBounds);
    MoveWindow(panel_web_, panel.Left, panel.Top, panel.Width, panel.Height, TRUE);
    if (news_) news_->Resize();
  }
  InvalidateRect(window_, nullptr, FALSE);
}

UINT TFormMain::WindowDpi() const {
  return DpiOfWindow(window_);
}

TUiScale TFormMain::ScaleFor(UINT dpi, HMONITOR monitor) const {
  const RECT work = MonitorInfo(monitor).rcWork;
  return ChooseUiScale(static_cast<int>(dpi),
                       {background_picture_.Width(), background_picture_.Height()},
                       {work.right - work.left, work.bottom - work.top});
}

void TFormMain::DpiChanged(UINT dpi, const RECT& suggested) {
  dpi_ = dpi;
  const TUiScale scale = ScaleFor(dpi, MonitorFromRect(&suggested, MONITOR_DEFAULTTONEAREST));
  if (!(scale == scale_)) ApplyScale(scale);
  const POINT where{suggested.left, suggested.top};
  PlaceWindow(&where);
}

void TFormMain::FormCreate() {
  // Start and Check stay disabled until the first run has ended.
  Button(TButtonId::Start).State.SetEnabled(false);
  Button(TButtonId::Check).State.SetEnabled(false);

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
  progress_mirror_ = CreateWindowExW(
      0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kProgressMirrorId)), instance, nullptr);
  caption_a_mirror_ = CreateWindowExW(
      0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCaptionAMirrorId)), instance, nullptr);
  caption_b_mirror_ = CreateWindowExW(
      0, L"STATIC", L"", WS_CHILD, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(kCaptionBMirrorId)), instance, nullptr);
  MirrorCaptions();

  // The news pane's panel, hidden until a page has loaded.
  const TRect panel = scale_.Apply(kNewsPanelBounds);
  panel_web_ =
      CreateWindowExW(0, kPanelClass, L"", WS_CHILD | WS_CLIPCHILDREN, panel.Left, panel.Top,
                      panel.Width, panel.Height, window_, nullptr, instance, this);
  // The pane shows the panel itself once the first page has completed.
  news_ = std::make_unique<TNewsPane>(panel_web_, [this] { news_shown_ = true; });
  // Borderless, the background's size, in the middle of its monitor, shaped.
  PlaceWindow(nullptr);

  try {
    ApplyHomeDirRule(options_, executable_path_);
  } catch (const std::exception& error) {
    // A damaged stored date: the home folder is fixed all the same; the player is told.
    ShowError(FormatText(StartupText(TStartupText::StoredStateDamaged, options_.Language),
                         {error.what()}));
  }
  engine_.ForceFullCheck = false;
  SetTimer(window_, kStartTimer, kStartTimerMs, nullptr);
}

void TFormMain::FormDestroy() {
  KillTimer(window_, kStartTimer);
  KillTimer(window_, kCloseTimer);
  KillTimer(window_, kProgressTimer);
  progress_timer_running_ = false;
  message_hook_.Reset();
  tray_icon_.reset();
  // The browser goes while its panel still exists.
  news_.reset();
}

bool TFormMain::FormCloseQuery() {
  const TCloseQueryDecision decision = DecideCloseQuery(engine_.Busy());
  if (decision.CancelRun) {
    engine_.SetCancelled(true);
    SetStatus(WindowText(TWindowText::Cancelling, options_.Language));
  }
  return decision.MayClose;
}

void TFormMain::RequestClose() {
  if (!window_ || destroyed_) return;
  if (FormCloseQuery()) DestroyWindow(window_);
}

// --- TUpdateHost ---------------------------------------------------------------------------

void TFormMain::SetStatus(const std::string& text) {
  FollowLanguage();
  if (text == info_) return;
  info_ = text;
  if (status_mirror_) SetWindowTextW(status_mirror_, Utf8ToWide(text).c_str());
  UpdateStatusLine();
}

// One report per pixel the file bar can move.
int TFormMain::ProgressSteps() const {
  return progress_bar_.Max();
}

// Worker reports reach this on the main thread through the dispatcher's one queue, in the
// order they were made, so the bar needs no lock of its own.
void TFormMain::SetFileProgress(const TProgressCount& file) {
  file_progress_ = file;
  if (progress_bar_.SetPosition(FileBarPosition(file, progress_bar_.Max())))
    Invalidate(scale_.Apply(kProgressBar.Bounds), true);
}

void TFormMain::SetRunProgress(const TRunProgress& run) {
  run_progress_ = run;
  if (progress_bar_total_.SetPosition(TotalBarPosition(run, progress_bar_total_.Max())))
    Invalidate(scale_.Apply(kProgressBarTotal.Bounds), true);
  bytes_line_.Report(run);
  // While the refresh timer runs it shows the reports; the first one is shown at once.
  if (!progress_timer_running_) RefreshProgressLine();
}

void TFormMain::RunStarted() {
  FollowLanguage();
  bytes_line_.Reset();
  RefreshProgressLine();
  UpdateButtons();
}

void TFormMain::RunEnded(TRunEnd) {
  FollowLanguage();
  // The status tells how the run ended; the downloads' line has said its part.
  bytes_line_.Reset();
  RefreshProgressLine();
  UpdateButtons();
}

void TFormMain::RefreshProgressLine() {
  if (std::vector<std::string> forms = bytes_line_.Forms(); forms != progress_forms_) {
    progress_forms_ = std::move(forms);
    progress_text_ = progress_forms_.empty() ? std::string() : progress_forms_.front();
    if (progress_mirror_) SetWindowTextW(progress_mirror_, Utf8ToWide(progress_text_).c_str());
    UpdateStatusLine();
  }
  const bool moving = bytes_line_.Moving() && window_ && !destroyed_;
  if (moving && !progress_timer_running_) {
    progress_timer_running_ = SetTimer(window_, kProgressTimer, kProgressRefreshMs, nullptr) != 0;
  } else if (!moving && progress_timer_running_) {
    KillTimer(window_, kProgressTimer);
    progress_timer_running_ = false;
  }
}

void TFormMain::UpdateStatusLine() {
  const TRect area = scale_.Apply(kInfoLabel.Area);
  TStatusLine line = LayoutStatusLine(area, info_, progress_forms_, scale_.Apply(kStatusLineGap),
                                      [this](std::string_view text) { return TextWidth(text); });
  if (line.Status == status_line_.Status && line.Progress == status_line_.Progress &&
      line.StatusArea == status_line_.StatusArea && line.ProgressArea == status_line_.ProgressArea)
    return;
  status_line_ = std::move(line);
  // Both texts stay inside the area, so the area is all there is to redraw.
  Invalidate(area, true);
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
  Invalidate(Button(TButtonId::Check).Bounds, false);
  Invalidate(Button(TButtonId::Start).Bounds, true);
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
      SetStatus(FormatText(LaunchText(TLaunchText::ProgramRefused, options_.Language),
                           {options_.RunProgram}));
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
  ShowError(std::string(error.what()));
}

void TFormMain::ShowError(const std::string& text) {
  MessageBoxW(window_, Utf8ToWide(text).c_str(), title_.c_str(), MB_OK | MB_ICONERROR);
}

// --- mouse ---------------------------------------------------------------------------------

int TFormMain::ButtonAt(POINT point) const {
  for (size_t i = 0; i < kButtonCount; ++i) {
    if (buttons_[i].Bounds.Contains(TPoint{point.x, point.y})) return static_cast<int>(i);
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
    if (ChooseButtonPiece(button.State, button.Pieces) != before) Invalidate(button.Bounds, false);
  }
}

void TFormMain::MouseLeave() {
  tracking_mouse_ = false;
  for (TButton& button : buttons_) {
    if (!button.State.Hover()) continue;
    button.State.MouseLeave();
    Invalidate(button.Bounds, false);
  }
}

void TFormMain::LeftDown(POINT point) {
  MouseMove(point);
  const int over = ButtonAt(point);
  if (over < 0 || !buttons_[static_cast<size_t>(over)].State.Enabled()) return;
  buttons_[static_cast<size_t>(over)].State.LeftPress();
  pressed_button_ = over;
  SetCapture(window_);
  Invalidate(buttons_[static_cast<size_t>(over)].Bounds, false);
}

void TFormMain::LeftUp(POINT point) {
  const int pressed = std::exchange(pressed_button_, -1);
  if (GetCapture() == window_) ReleaseCapture();
  if (pressed < 0) return;
  TButton& button = buttons_[static_cast<size_t>(pressed)];
  const bool clicked = button.State.LeftRelease(button.Bounds.Contains(TPoint{point.x, point.y}));
  Invalidate(button.Bounds, true);
  if (clicked) (this->*button.Click)();
}

LRESULT TFormMain::HitTest(LPARAM lparam) {
  const TPoint screen = UnpackMessagePoint(static_cast<uint32_t>(lparam));
  POINT point{screen.X, screen.Y};
  ScreenToClient(window_, &point);
  std::vector<TDrawnControl> controls;
  controls.push_back(
      {TControlKind::Label, LabelBounds(status_line_.StatusArea, scale_.Apply(kInfoLabel.TextTop),
                                        TTextAlign::Left, status_line_.Status)});
  if (!status_line_.Progress.empty()) {
    controls.push_back({TControlKind::Label,
                        LabelBounds(status_line_.ProgressArea, scale_.Apply(kInfoLabel.TextTop),
                                    TTextAlign::Right, status_line_.Progress)});
  }
  for (const auto& [label, text] :
       {std::pair{&kLabelA, &label_a_text_}, std::pair{&kLabelB, &label_b_text_}}) {
    controls.push_back(
        {TControlKind::Label, LabelBounds(scale_.Apply(label->Area), scale_.Apply(label->TextTop),
                                          label->Align, *text)});
  }
  controls.push_back({TControlKind::Bar, scale_.Apply(kProgressBar.Bounds)});
  controls.push_back({TControlKind::Bar, scale_.Apply(kProgressBarTotal.Bounds)});
  for (const TButton& button : buttons_)
    controls.push_back({TControlKind::Button, button.Bounds, true, button.State.Enabled()});
  return DragHitTest(controls, TPoint{point.x, point.y});
}

// --- drawing -------------------------------------------------------------------------------

int TFormMain::TextWidth(std::string_view text) const {
  if (!back_buffer_.Dc() || !label_font_) return 0;
  const std::wstring wide = Utf8ToWide(text);
  TSelectObject font(back_buffer_.Dc(), label_font_.Get());
  SIZE size{};
  if (!GetTextExtentPoint32W(back_buffer_.Dc(), wide.c_str(), static_cast<int>(wide.size()), &size))
    return 0;
  return size.cx;
}

TRect TFormMain::LabelBounds(const TRect& area, int top, TTextAlign align,
                             const std::string& text) const {
  if (!back_buffer_.Dc() || !label_font_) return {area.Left, top, 0, 0};
  const std::wstring measured = Utf8ToWide(LabelMeasureText(text));
  TSelectObject font(back_buffer_.Dc(), label_font_.Get());
  SIZE size{};
  if (!GetTextExtentPoint32W(back_buffer_.Dc(), measured.c_str(), static_cast<int>(measured.size()),
                             &size))
    return {area.Left, top, 0, 0};
  return PlaceText(area, top, align, size.cx, size.cy);
}

void TFormMain::DrawLabelText(HDC dc, const std::string& text, const TRect& area, int top,
                              TTextAlign align, TRgb color) const {
  if (text.empty()) return;
  const std::wstring wide = Utf8ToWide(text);
  const int left = align == TTextAlign::Right ? area.Right() - TextWidth(text) : area.Left;
  SetTextColor(dc, ToColorRef(color));
  // Clipped to its area: whatever the font makes of it, nothing lands outside.
  const RECT clip = ToWin(area);
  ExtTextOutW(dc, left, top, ETO_CLIPPED, &clip, wide.c_str(), static_cast<UINT>(wide.size()),
              nullptr);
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

  // Labels: text only, over the background, each inside its area.
  SetBkMode(dc, TRANSPARENT);
  {
    TSelectObject font(dc, label_font_.Get());
    for (const auto& [label, text] :
         {std::pair{&kLabelA, &label_a_text_}, std::pair{&kLabelB, &label_b_text_}}) {
      DrawLabelText(dc, *text, scale_.Apply(label->Area), scale_.Apply(label->TextTop),
                    label->Align, label->Color);
    }
    const int status_top = scale_.Apply(kInfoLabel.TextTop);
    DrawLabelText(dc, status_line_.Status, status_line_.StatusArea, status_top, TTextAlign::Left,
                  kInfoLabel.Color);
    DrawLabelText(dc, status_line_.Progress, status_line_.ProgressArea, status_top,
                  TTextAlign::Right, kInfoLabel.Color);
  }

  // Bars: drawn by the skin's bar rules into a picture, copied in one step.
  for (const auto& [bar, layout] : {std::pair{&progress_bar_, &kProgressBar},
                                    std::pair{&progress_bar_total_, &kProgressBarTotal}}) {
    const TPixelImage picture = bar->Draw();
    const TRect bounds = scale_.Apply(layout->Bounds);
    DrawPixels(dc, bounds.Left, bounds.Top, picture.Width(), picture.Height(),
               reinterpret_cast<const uint8_t*>(picture.Pixels().data()));
  }

  // Buttons: the piece their state picks, blended by its alpha.
  for (const TButton& button : buttons_) {
    const TButtonPiece piece = ChooseButtonPiece(button.State, button.Pieces);
    if (piece == TButtonPiece::None) continue;
    const TDibSurface& surface = button.Surfaces[PieceSlot(piece)];
    // The piece is drawn centred in the button, which is the piece's own size.
    const TRect& bounds = button.Bounds;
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
    case kQueryScaleNumerator:
      return scale_.Numerator();
    case kQueryScaleDenominator:
      return scale_.Denominator();
    case kQueryDpi:
      return static_cast<LRESULT>(dpi_);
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
        Invalidate(buttons_[static_cast<size_t>(pressed)].Bounds, false);
      }
      return 0;
    case WM_TIMER:
      if (wparam == kStartTimer) {
        // One shot: the first run starts once.
        KillTimer(window_, kStartTimer);
        RunUpdate(true);
      } else if (wparam == kCloseTimer) {
        CloseButtonClick(true);
      } else if (wparam == kProgressTimer) {
        RefreshProgressLine();
      }
      return 0;
    case kDpiChangedMessage:
      // The system's suggestion keeps the window where it was on the screen; the size is
      // the skin's at the new density.
      if (lparam) DpiChanged(LOWORD(wparam), *reinterpret_cast<const RECT*>(lparam));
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
