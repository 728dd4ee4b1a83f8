// The window at other densities than 96 DPI, under Wine: the program started at 96, 144
// and 192 DPI (Wine takes the density from the registry when a program starts), and a
// window of this process told that it moved to a monitor of another density. Each is
// compared by pixels with the skin scaled as the window scales it, and kept as a
// screenshot in the artifacts folder for a person to look at.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "config/updater_options.h"
#include "gui_driver.h"
#include "gui_fixture.h"
#include "launch/game_launch.h"
#include "main_window_win.h"
#include "picture_win.h"
#include "tasks/dispatcher_win.h"
#include "ui/image_button.h"
#include "ui/layout.h"
#include "ui/picture_scale.h"
#include "ui/ui_scale.h"

namespace quor::test::gui {
namespace {

constexpr const wchar_t* kDesktopKey = L"Control Panel\\Desktop";
constexpr const wchar_t* kLogPixels = L"LogPixels";
// WM_DPICHANGED, which the headers of the Windows 7 target do not name.
constexpr UINT kDpiChanged = 0x02E0;

// The density Wine gives the programs started while it lives; the former value (or its
// absence) is put back at the end.
class TLogPixels {
 public:
  explicit TLogPixels(DWORD dpi) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, kLogPixels, RRF_RT_REG_DWORD, nullptr, &value,
                     &size) == ERROR_SUCCESS)
      former_ = value;
    set_ = Write(dpi);
  }
  ~TLogPixels() {
    if (former_) {
      Write(*former_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kLogPixels);
    }
  }
  TLogPixels(const TLogPixels&) = delete;
  TLogPixels& operator=(const TLogPixels&) = delete;
  bool Set() const { return set_; }

 private:
  static bool Write(DWORD dpi) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, kDesktopKey, kLogPixels, REG_DWORD, &dpi,
                           sizeof dpi) == ERROR_SUCCESS;
  }

  std::optional<DWORD> former_;
  bool set_ = false;
};

// The program's pictures, as it carries them.
struct TSkin {
  TPixelImage Background;
  std::array<TImageButtonPieces, kButtonCount> Pieces;
};

TSkin LoadSkin(HMODULE module) {
  TSkin skin;
  skin.Background = DecodePicture(ResourceBytes(L"BACKGROUND", module));
  for (const TButtonLayout& button : kButtons) {
    skin.Pieces[ButtonIndex(button.Id)] = CutButtonStrip(
        DecodePicture(ResourceBytes(Utf8ToWide(button.Picture.Resource).c_str(), module)));
  }
  return skin;
}

// The program file, loaded for its resources only.
class TResourceModule {
 public:
  explicit TResourceModule(const std::string& exe)
      : module_(LoadLibraryExW(Utf8ToWide(exe).c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~TResourceModule() {
    if (module_) FreeLibrary(module_);
  }
  TResourceModule(const TResourceModule&) = delete;
  TResourceModule& operator=(const TResourceModule&) = delete;
  HMODULE Get() const { return module_; }

 private:
  HMODULE module_;
};

TUiScale WindowScale(HWND window) {
  return TUiScale(static_cast<int>(Query(window, kQueryScaleNumerator)),
                  static_cast<int>(Query(window, kQueryScaleDenominator)));
}

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// The size the window must have at `dpi` on a screen with `work` for it: the design
// scaled by dpi / 96 when that fits, otherwise as large as fits with its proportions.
void ExpectWindowSizeForDpi(HWND window, int dpi) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info));
  const int room_width = info.rcWork.right - info.rcWork.left;
  const int room_height = info.rcWork.bottom - info.rcWork.top;
  const RECT rect = WindowRect(window);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  const int wanted_width = kWindowWidth * dpi / kLayoutDpi;
  const int wanted_height = kWindowHeight * dpi / kLayoutDpi;
  if (wanted_width <= room_width && wanted_height <= room_height) {
    EXPECT_EQ(width, wanted_width);
    EXPECT_EQ(height, wanted_height);
  } else {
    // Too large for this screen: it fills one side of the work area and keeps 4:3.
    EXPECT_TRUE(width == room_width || height == room_height) << width << " x " << height;
    EXPECT_LE(width, room_width);
    EXPECT_LE(height, room_height);
    EXPECT_NEAR(width * 3, height * 4, 4) << width << " x " << height;
    EXPECT_GT(width, kWindowWidth) << "larger than at 96 DPI, as far as the screen allows";
  }
  EXPECT_GE(rect.left, info.rcWork.left);
  EXPECT_GE(rect.top, info.rcWork.top);
  EXPECT_LE(rect.right, info.rcWork.right);
  EXPECT_LE(rect.bottom, info.rcWork.bottom);
}

bool Near(TPixel a, TPixel b, int tolerance) {
  return std::abs(a.Red - b.Red) <= tolerance && std::abs(a.Green - b.Green) <= tolerance &&
         std::abs(a.Blue - b.Blue) <= tolerance;
}

// A screenshot of the window (its rectangle, over a backdrop of kBackdropColor) against
// the skin drawn at the window's scale: the desktop shows through exactly the key pixels
// of the scaled background, which is the region; outside the areas the window draws its
// controls into, every pixel is the scaled background's; each button shows the scaled
// piece it says it draws; every label draws inside its area, against the side it is
// aligned to; both bars are full.
void ExpectSkinAtScale(const TPixelImage& shot, const TSkin& skin, HWND window) {
  const TUiScale scale = WindowScale(window);
  const TSize size = scale.Apply(TSize{skin.Background.Width(), skin.Background.Height()});
  ASSERT_EQ(shot.Width(), size.Width);
  ASSERT_EQ(shot.Height(), size.Height);
  const TPixelImage background =
      ScaleKeyedPicture(skin.Background, size.Width, size.Height, kKeyColor);

  std::vector<TRect> drawn;
  for (const TLabelLayout* label : {&kInfoLabel, &kLabelA, &kLabelB})
    drawn.push_back(scale.Apply(label->Area));
  drawn.push_back(scale.Apply(kProgressBar.Bounds));
  drawn.push_back(scale.Apply(kProgressBarTotal.Bounds));
  for (const TButtonLayout& button : kButtons) drawn.push_back(scale.Apply(button.Bounds));
  if (HasState(window, kStateNewsShown)) drawn.push_back(scale.Apply(kNewsPanelBounds));
  const auto is_drawn = [&](int x, int y) {
    for (const TRect& r : drawn) {
      if (r.Contains(TPoint{x, y})) return true;
    }
    return false;
  };
  int holes = 0, hole_mismatches = 0, covered_by_backdrop = 0, face_mismatches = 0;
  TPoint first_face_mismatch;
  for (int y = 0; y < size.Height; ++y) {
    for (int x = 0; x < size.Width; ++x) {
      const TRgb want = PixelColor(background.At(x, y));
      const TRgb got = PixelColor(shot.At(x, y));
      if (want == kKeyColor) {
        ++holes;
        if (got != kBackdropColor) ++hole_mismatches;
      } else if (got == kBackdropColor && want != kBackdropColor) {
        ++covered_by_backdrop;
      } else if (!is_drawn(x, y) && got != want) {
        if (face_mismatches++ == 0) first_face_mismatch = {x, y};
      }
    }
  }
  EXPECT_GT(holes, 3 * size.Width) << "the bottom rows at least are key colour";
  EXPECT_EQ(hole_mismatches, 0) << "key-colour pixels where the desktop does not show";
  EXPECT_EQ(covered_by_backdrop, 0) << "window pixels where the desktop shows";
  EXPECT_EQ(face_mismatches, 0) << "pixels drawn outside every control's area, the first at "
                                << first_face_mismatch.X << "," << first_face_mismatch.Y;

  // Each button: its piece, scaled to the button, over the scaled background. (GDI's
  // blending may round a step apart from the portable one.)
  for (const TButtonLayout& layout : kButtons) {
    SCOPED_TRACE(layout.Picture.Resource);
    const TRect bounds = scale.Apply(layout.Bounds);
    const auto piece = static_cast<TButtonPiece>(QueryButtonPiece(window, layout.Id));
    TPixelImage want = CropImage(background, bounds);
    DrawImageOver(want,
                  ScalePicture(PieceImage(skin.Pieces[ButtonIndex(layout.Id)], piece), bounds.Width,
                               bounds.Height),
                  0, 0);
    int mismatches = 0;
    for (int y = 0; y < bounds.Height; ++y) {
      for (int x = 0; x < bounds.Width; ++x)
        mismatches += !Near(want.At(x, y), shot.At(bounds.Left + x, bounds.Top + y), 2);
    }
    EXPECT_EQ(mismatches, 0);
  }

  // The texts: drawn, and against the side of their area they are aligned to (a long
  // status shortened to the width of its area, not cut off short of it).
  struct TTextArea {
    const char* name;
    TRect area;
    int slack;  // how far short of the area's right end the text may stop
  };
  const TTextArea kTexts[] = {
      {"status", scale.Apply(kInfoLabel.Area), scale.Apply(14)},
      {"label A", scale.Apply(kLabelA.Area), scale.Apply(4)},
      {"label B", scale.Apply(kLabelB.Area), scale.Apply(4)},
  };
  for (const TTextArea& text : kTexts) {
    SCOPED_TRACE(text.name);
    int leftmost = text.area.Right();
    int rightmost = text.area.Left - 1;
    for (int y = text.area.Top; y < text.area.Bottom(); ++y) {
      for (int x = text.area.Left; x < text.area.Right(); ++x) {
        if (Near(shot.At(x, y), background.At(x, y), 8)) continue;
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
    ASSERT_LE(leftmost, rightmost) << "no text drawn";
    EXPECT_GE(rightmost, text.area.Right() - 1 - text.slack)
        << "the text ends " << text.area.Right() - 1 - rightmost << " pixels short of its area";
  }

  // Both bars full: their ends in their colours.
  for (const TBarLayout* bar : {&kProgressBar, &kProgressBarTotal}) {
    const TRect bounds = scale.Apply(bar->Bounds);
    EXPECT_EQ(PixelColor(shot.At(bounds.Left, bounds.Top)), bar->Color1);
    EXPECT_EQ(PixelColor(shot.At(bounds.Right() - 1, bounds.Bottom() - 1)), bar->Color2);
  }
}

// The window, captured once the screen has settled; with `backdrop` put below it first.
TPixelImage CaptureWindow(HWND window, TBackdrop* backdrop = nullptr) {
  if (backdrop) backdrop->PlaceBelow(window);
  const RECT rect = WindowRect(window);
  return CropImage(CaptureSettledScreen(),
                   {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top});
}

RECT Around(HWND window) {
  RECT around = WindowRect(window);
  InflateRect(&around, 30, 30);
  return around;
}

// The program started at 96, 144 and 192 DPI: the window, its fonts, bars, pictures and
// region at the scale of the density (as far as the screen allows), a long status text
// shortened inside the status area, clear of the buttons, and the captions beside their
// bars.
TEST_F(GuiTest, TheWindowAndItsSkinScaleWithTheMonitorsDensity) {
  TTempDir install;
  // A game program the options name through "..", which Start refuses with a status long
  // enough to need shortening.
  const std::string program = "system\\a-folder-with-a-long-name-for-the-status-line\\game.exe";
  WriteFile(install.File(program), ReadFile(child_probe_));
  const std::string escape = "..\\" + FromFsPath(install.Path().filename()) + "\\" + program;
  TOptionsDoc options = Options();
  options.PatchList = Publish({{"system\\game.ini", "[game]\r\n"}});
  options.Program = escape;
  const std::string exe = Install(install, options);
  const TResourceModule module(exe);
  ASSERT_NE(module.Get(), nullptr);
  const TSkin skin = LoadSkin(module.Get());

  for (const int dpi : {96, 144, 192}) {
    SCOPED_TRACE(testing::Message() << dpi << " DPI");
    std::optional<TProcess> updater;
    HWND window = nullptr;
    {
      const TLogPixels density(static_cast<DWORD>(dpi));
      ASSERT_TRUE(density.Set());
      updater.emplace(exe, "", install.File(""));
      window = WaitForMainWindow(updater->Id());
      ASSERT_NE(window, nullptr);
      // Once the window is there, the program has read the density.
      ASSERT_TRUE(WaitUntil([&] { return Query(window, kQueryDpi) > 0; }));
    }
    EXPECT_EQ(Query(window, kQueryDpi), dpi);
    ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateUpdated | kStateStartEnabled); }))
        << "status: " << StatusText(window);
    ExpectWindowSizeForDpi(window, dpi);
    const TUiScale scale = WindowScale(window);
    EXPECT_EQ(Query(window, kQueryFileBar), scale.Apply(kProgressBar.Bounds).Width)
        << "a full bar is as many pixels as it is wide";

    Click(window, Centre(scale.Apply(ButtonLayout(TButtonId::Start).Bounds)));
    ASSERT_TRUE(WaitUntil([&] { return StatusText(window) == kTextGameProgramRefused + escape; }))
        << "status: " << StatusText(window);
    // The pointer leaves the buttons, so each shows the piece it rests in.
    MouseMoveTo(window, scale.Apply(TPoint{300, 300}));
    ASSERT_TRUE(WaitForPostedMessages(window));
    // Dragging still works by the scaled layout: a caption, a bar and a button.
    const RECT rect = WindowRect(window);
    const auto hit = [&](TPoint point) {
      return SendMessageW(window, WM_NCHITTEST, 0,
                          MAKELPARAM(rect.left + point.X, rect.top + point.Y));
    };
    EXPECT_EQ(hit(scale.Apply(TPoint{300, 300})), HTCAPTION);
    EXPECT_EQ(hit(Centre(scale.Apply(kProgressBarTotal.Bounds))), HTCLIENT);
    EXPECT_EQ(hit(Centre(scale.Apply(ButtonLayout(TButtonId::Cancel).Bounds))), HTCLIENT);

    TBackdrop backdrop(Around(window), kBackdropColor);
    const TPixelImage shot = CaptureWindow(window, &backdrop);
    SavePng(shot, Artifact("window-" + std::to_string(dpi) + "dpi.png"));
    ExpectSkinAtScale(shot, skin, window);

    CloseAndWaitForExit(window);
  }
}

// A window of this process with counts made up here and a clock moved by hand: the
// progress line of the run's bytes in the status area beside a long status, its rate
// falling in a stall without any report; then told it moved to a monitor of 144 DPI and
// back to one of 96, it takes the skin's size and look there, and back at 96 it is as it
// was, pixel for pixel.
TEST_F(GuiTest, TheProgressLineAndAMoveToAMonitorOfAnotherDensity) {
  TResourceModule module(updater_exe_);
  ASSERT_NE(module.Get(), nullptr);
  const TSkin skin = LoadSkin(module.Get());
  TTempDir home;
  // No patch list: the window's first run ends at once, and nothing is stored (no Uid).
  TUpdaterOptions options(RegRoot::CurrentUser, kRegBase);
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakeWin32Dispatcher();
  SetMainDispatcher(dispatcher.get());
  TSteadyTime now{};
  TFormMainSetup setup;
  setup.Options = &options;
  setup.Dispatcher = dispatcher.get();
  setup.ExecutablePath = home.File("QuorUpdater.exe");
  setup.Title = kTitle;
  setup.Resources = module.Get();
  setup.Clock = [&] { return now; };
  // The desktop behind, there before the window so that the window opens above it (a
  // window of this process is not put back above one made after it).
  const TBackdrop backdrop({0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)},
                           kBackdropColor);
  std::optional<TFormMain> form(std::in_place, setup);
  form->Create(SW_SHOWNORMAL);
  const HWND window = form->Handle();
  ASSERT_TRUE(WaitIdleAfterRun(window)) << StatusText(window);
  const auto progress_text = [&] { return WindowText(GetDlgItem(window, kProgressMirrorId)); };

  // The engine does not know the bytes: nothing is said about them.
  TRunProgress run;
  run.Items = {3, 10};
  form->SetRunProgress(run);
  EXPECT_EQ(progress_text(), "");
  // Downloads, 21 MiB in 5 s: 4.2 MiB/s, 167 MiB to go.
  run.Bytes = {0, 188 << 20};
  form->SetRunProgress(run);
  now += std::chrono::seconds(5);
  run.Bytes = {21 << 20, 188 << 20};
  form->SetRunProgress(run);
  EXPECT_TRUE(WaitUntil([&] {
    return progress_text() == "21,0 МиБ из 188 МиБ · 4,2 МиБ/с · осталось около 40 с";
  })) << progress_text();
  form->SetStatus("Загружается data\\maps\\a-long-folder-name\\another-one\\level-of-the-game.map");
  // Both bars full, as the skin check wants them.
  form->SetFileProgress(kAllDone);
  run.Items = {10, 10};
  form->SetRunProgress(run);
  ASSERT_TRUE(WaitForPostedMessages(window));
  EXPECT_EQ(progress_text(), "21,0 МиБ из 188 МиБ · 4,2 МиБ/с · осталось около 40 с");

  const TPixelImage at_96 = CaptureWindow(window);
  SavePng(at_96, Artifact("window-progress-96dpi.png"));
  ExpectSkinAtScale(at_96, skin, window);
  const RECT before = WindowRect(window);

  // To a monitor of 144 DPI: the system suggests where the window goes; it goes there as
  // far as it stays on the monitor's work area.
  RECT suggested{before.left - 100, before.top - 50, before.left + 1100, before.top + 850};
  SendMessageW(window, kDpiChanged, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(Query(window, kQueryDpi), 144);
  ExpectWindowSizeForDpi(window, 144);
  {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &info));
    const RECT rect = WindowRect(window);
    EXPECT_EQ(rect.left,
              std::max(info.rcWork.left,
                       std::min(suggested.left, info.rcWork.right - (rect.right - rect.left))));
    EXPECT_EQ(rect.top,
              std::max(info.rcWork.top,
                       std::min(suggested.top, info.rcWork.bottom - (rect.bottom - rect.top))));
  }
  EXPECT_EQ(Query(window, kQueryFileBar), WindowScale(window).Apply(kProgressBar.Bounds).Width);
  const TPixelImage at_144 = CaptureWindow(window);
  SavePng(at_144, Artifact("window-progress-144dpi.png"));
  ExpectSkinAtScale(at_144, skin, window);

  // And back: the same window as before the move, pixel for pixel.
  suggested = before;
  SendMessageW(window, kDpiChanged, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(WindowScale(window), TUiScale());
  EXPECT_EQ(WindowRect(window).left, before.left);
  EXPECT_EQ(WindowRect(window).top, before.top);
  const TPixelImage again = CaptureWindow(window);
  EXPECT_TRUE(again == at_96) << "the window at 96 DPI after the moves differs from before";

  // A stall: with time alone, the rate falls to nothing and the time left goes.
  now += std::chrono::seconds(10);
  EXPECT_TRUE(WaitUntil([&] { return progress_text() == "21,0 МиБ из 188 МиБ · 0 Б/с"; }))
      << progress_text();
  // The run's end takes the line away.
  form->RunEnded(TRunEnd::Success);
  EXPECT_EQ(progress_text(), "");

  form.reset();
  SetMainDispatcher(nullptr);
  PumpMessages();
}

}  // namespace
}  // namespace quor::test::gui
