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
#include "gui_skin_check.h"
#include "launch/launch_texts.h"
#include "main_window_win.h"
#include "shell/text_utils.h"
#include "tasks/dispatcher_win.h"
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
  const TSkin skin = LoadSkin(module.Get(), TLanguage::Ru);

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
    ASSERT_TRUE(WaitUntil([&] {
      return StatusText(window) ==
             FormatText(LaunchText(TLaunchText::ProgramRefused, TLanguage::Ru), {escape});
    })) << "status: "
        << StatusText(window);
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
  const TSkin skin = LoadSkin(module.Get(), TLanguage::Ru);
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
