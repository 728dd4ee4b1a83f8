// The window program end to end, under Wine and a display: QuorUpdater.exe started as a
// player would start it, against nginx on 127.0.0.1 (or the scripted test server where a
// case needs a server that holds or fails), observed and driven from this process.
//
// ctest starts nginx with scripts/nginx-fixture and passes its folder in QUOR_NGINX_DIR.
// Screenshots go to QUOR_GUI_ARTIFACTS (under the build tree).

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "engine/messages.h"
#include "gui_driver.h"
#include "gui_fixture.h"
#include "launch/game_launch.h"
#include "launch/launch_texts.h"
#include "pack/patch_list_writer.h"
#include "picture_win.h"
#include "shell/file_utils.h"
#include "shell/process.h"
#include "shell/text_utils.h"
#include "shell/wide_text_win.h"
#include "startup/command_line_modes.h"
#include "support/http_test_server.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "trust/file_signature.h"
#include "trust/signing_keys.h"
#include "ui/image_button.h"
#include "ui/layout.h"
#include "ui/window_rules.h"
#include "ui/window_texts.h"
#include "window_query_win.h"

namespace quor::test::gui {
namespace {

// Wine prefers its own copies of system DLLs, where Windows takes a DLL from the program's
// folder before its system folder unless it is a known DLL. For a scope, Wine is told to
// load these DLLs in Windows' order into every QuorUpdater.exe of the prefix.
class TWindowsDllOrder {
 public:
  explicit TWindowsDllOrder(const std::vector<std::string>& dlls) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, (kAppDefaults + L"\\DllOverrides").c_str(), 0, nullptr,
                        0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    const TScopedRegKey owned(key);
    const std::wstring order = L"native,builtin";
    for (const std::string& dll : dlls) {
      set_ =
          RegSetValueExW(owned.Get(), Utf8ToWide(dll).c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(order.c_str()),
                         static_cast<DWORD>((order.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
      if (!set_) return;
    }
  }
  ~TWindowsDllOrder() { RegDeleteTreeW(HKEY_CURRENT_USER, kAppDefaults.c_str()); }
  TWindowsDllOrder(const TWindowsDllOrder&) = delete;
  TWindowsDllOrder& operator=(const TWindowsDllOrder&) = delete;
  bool Set() const { return set_; }

 private:
  inline static const std::wstring kAppDefaults = L"Software\\Wine\\AppDefaults\\QuorUpdater.exe";
  bool set_ = false;
};

// The first start of an empty installation: the run brings every file in, the window shows
// the finished state, its shape and face come from the background picture, Start launches
// the game and closes the updater; afterwards /clean removes what the run stored.
TEST_F(GuiTest, FirstRunUpdatesShowsTheSkinStartsTheGameAndCleanForgetsTheState) {
  const std::string game = ReadFile(child_probe_);
  ASSERT_FALSE(game.empty());
  const std::map<std::string, std::string> files{
      {"system\\game.exe", game},
      {"system\\game.ini", "[game]\r\nworld=velmora\r\n"},
      {"data\\readme.txt", std::string(200000, 'r') + "end"},
  };
  TTempDir install;
  const std::string record = install.File("launch-record.txt");
  TOptionsDoc options = Options();
  options.PatchList = Publish(files);
  options.Params = "record \"" + record + "\" alpha \"beta gamma\"";
  const std::string exe = Install(install, options);

  // A backdrop of one colour stands for the desktop behind the window, so the screenshot
  // can tell where the desktop shows through. It is there first, so the window opens above.
  const RECT expected{(GetSystemMetrics(SM_CXSCREEN) - kWindowWidth) / 2,
                      (GetSystemMetrics(SM_CYSCREEN) - kWindowHeight) / 2,
                      (GetSystemMetrics(SM_CXSCREEN) + kWindowWidth) / 2,
                      (GetSystemMetrics(SM_CYSCREEN) + kWindowHeight) / 2};
  RECT around = expected;
  InflateRect(&around, 30, 30);
  std::optional<TBackdrop> backdrop(std::in_place, around, kBackdropColor);

  TProcess updater(exe, "", install.File(""));
  const HWND window = WaitForMainWindow(updater.Id());
  ASSERT_NE(window, nullptr) << "no main window";
  EXPECT_EQ(WindowText(window), kTitle);
  ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateUpdated | kStateStartEnabled); }))
      << "status: " << StatusText(window);

  // The finished state.
  EXPECT_EQ(StatusText(window), EngineText(TText::CheckSucceeded));
  EXPECT_EQ(Query(window, kQueryFileBar), 429);
  EXPECT_EQ(Query(window, kQueryTotalBar), 429);
  const LRESULT state = Query(window, kQueryState);
  EXPECT_TRUE(state & kStateCheckEnabled);
  EXPECT_TRUE(state & kStateWindowShown);
  EXPECT_TRUE(state & kStateRegionSet);
  EXPECT_FALSE(state & (kStateBusy | kStateCancelled | kStateTrayIconShown));
  for (const auto& [name, bytes] : files) EXPECT_EQ(ReadFile(install.File(name)), bytes) << name;

  // Borderless, the background's size, centred on the screen.
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right - rect.left, kWindowWidth);
  EXPECT_EQ(rect.bottom - rect.top, kWindowHeight);
  EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - kWindowWidth) / 2);
  EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - kWindowHeight) / 2);
  EXPECT_FALSE(GetWindowLongW(window, GWL_STYLE) & (WS_CAPTION | WS_THICKFRAME));

  // Dragging: the background answers "caption", an enabled button, a label and a bar
  // "client".
  const auto hit = [&](int x, int y) {
    return SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(rect.left + x, rect.top + y));
  };
  EXPECT_EQ(hit(400, 20), HTCAPTION);
  EXPECT_EQ(hit(300, 300), HTCAPTION);
  EXPECT_EQ(hit(Centre(TButtonId::Start).X, Centre(TButtonId::Start).Y), HTCLIENT);
  EXPECT_EQ(hit(kProgressBar.Bounds.Left + 10, kProgressBar.Bounds.Top + 2), HTCLIENT);
  // (The captions end at the right of their areas, just before their bars.)
  EXPECT_EQ(hit(kLabelA.Area.Right() - 3, kLabelA.TextTop + 5), HTCLIENT);

  // Hover shows the hover piece, leaving shows the normal one again.
  EXPECT_EQ(QueryButtonPiece(window, TButtonId::Check), static_cast<LRESULT>(TButtonPiece::Normal));
  MouseMoveTo(window, Centre(TButtonId::Check));
  EXPECT_TRUE(WaitUntil([&] {
    return QueryButtonPiece(window, TButtonId::Check) == static_cast<LRESULT>(TButtonPiece::Hover);
  }));
  MouseMoveTo(window, {300, 300});
  EXPECT_TRUE(WaitUntil([&] {
    return QueryButtonPiece(window, TButtonId::Check) == static_cast<LRESULT>(TButtonPiece::Normal);
  }));

  // The screenshot: the backdrop must show through exactly the key-colour pixels of the
  // background picture.
  {
    backdrop->PlaceBelow(window);
    const TPixelImage screen = CaptureSettledScreen();
    SavePng(screen, Artifact("first-run-screen.png"));
    const TPixelImage shot = CropImage(screen, {rect.left, rect.top, kWindowWidth, kWindowHeight});
    SavePng(shot, Artifact("first-run-window.png"));

    const HMODULE module =
        LoadLibraryExW(Utf8ToWide(exe).c_str(), nullptr,
                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    const TPixelImage background = DecodePicture(ResourceBytes(L"BACKGROUND", module));
    FreeLibrary(module);
    ASSERT_EQ(background.Width(), kWindowWidth);
    ASSERT_EQ(background.Height(), kWindowHeight);

    // Where the window draws over its background: the labels' areas, bars, buttons (and
    // the news pane if a page ever showed). Every text keeps to its area.
    std::vector<TRect> drawn{kInfoLabel.Area, kLabelA.Area, kLabelB.Area, kProgressBar.Bounds,
                             kProgressBarTotal.Bounds};
    for (const TButtonLayout& button : kButtons) drawn.push_back(button.Bounds);
    if (state & kStateNewsShown) drawn.push_back(kNewsPanelBounds);
    const auto is_drawn = [&](int x, int y) {
      for (const TRect& r : drawn) {
        if (r.Contains(TPoint{x, y})) return true;
      }
      return false;
    };
    int holes = 0, hole_mismatches = 0, face_mismatches = 0, covered_by_backdrop = 0;
    TPoint first_face_mismatch;
    for (int y = 0; y < kWindowHeight; ++y) {
      for (int x = 0; x < kWindowWidth; ++x) {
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
    EXPECT_GT(holes, 3 * kWindowWidth) << "the bottom rows at least are key colour";
    EXPECT_EQ(hole_mismatches, 0) << "key-colour pixels where the desktop does not show";
    EXPECT_EQ(covered_by_backdrop, 0) << "window pixels where the desktop shows";
    EXPECT_EQ(face_mismatches, 0) << "background pixels that differ from the picture, the first at "
                                  << first_face_mismatch.X << "," << first_face_mismatch.Y;
    // Both bars full: the current-file bar one colour, the overall bar its gradient ends.
    EXPECT_EQ(PixelColor(shot.At(kProgressBar.Bounds.Left, kProgressBar.Bounds.Top)),
              kProgressBar.Color1);
    EXPECT_EQ(
        PixelColor(shot.At(kProgressBar.Bounds.Right() - 1, kProgressBar.Bounds.Bottom() - 1)),
        kProgressBar.Color2);
    EXPECT_EQ(PixelColor(shot.At(kProgressBarTotal.Bounds.Left, kProgressBarTotal.Bounds.Top)),
              kProgressBarTotal.Color1);
    EXPECT_EQ(
        PixelColor(shot.At(kProgressBarTotal.Bounds.Right() - 1, kProgressBarTotal.Bounds.Top)),
        kProgressBarTotal.Color2);
  }

  // Start while the game already runs from this folder: nothing at all happens. A marker
  // posted after the click shows when the click has been handled.
  {
    const std::string stop = install.File("stop-the-game");
    TProcess running_game(install.File("system\\game.exe"), "wait \"" + stop + "\"",
                          install.File("system"));
    // A just-created process has no module list to read its path from yet.
    ASSERT_TRUE(
        WaitUntil([&] { return FindProcessByPath(install.File("system\\game.exe")) != 0; }));
    Click(window, Centre(TButtonId::Start));
    EXPECT_TRUE(WaitForPostedMessages(window));
    EXPECT_TRUE(updater.Running());
    EXPECT_FALSE(FileExists(record));
    WriteFile(stop, "");
    EXPECT_TRUE(running_game.WaitExit().has_value());
  }

  // Start: the game runs in its own folder with the parameters and a fresh marker, and the
  // updater closes (close_updater).
  Click(window, Centre(TButtonId::Start));
  ASSERT_TRUE(WaitUntil([&] {
    return FileExists(record) && ReadFile(record).find("arg=beta gamma") != std::string::npos;
  })) << "the game did not record its start";
  const std::string recorded = ReadFile(record);
  EXPECT_NE(recorded.find("cwd=" + install.File("system")), std::string::npos) << recorded;
  EXPECT_NE(recorded.find("arg=alpha\n"), std::string::npos) << recorded;
  EXPECT_TRUE(std::regex_search(recorded, std::regex("marker=[0-9A-F]{24}\n"))) << recorded;
  const std::optional<DWORD> exit_code = updater.WaitExit();
  ASSERT_TRUE(exit_code.has_value()) << "the updater did not close after Start";
  EXPECT_EQ(*exit_code, 0u);

  // "/clean" removes this installation's stored state and shows no window.
  ASSERT_TRUE(RegistryKeyExists(kRegBase + uid_));
  ASSERT_TRUE(RegistryKeyExists(kRegBase + uid_ + "\\PatchList"));
  TProcess clean(exe, "/clean", install.File(""));
  const std::optional<DWORD> clean_code = clean.WaitExit();
  ASSERT_TRUE(clean_code.has_value());
  EXPECT_EQ(*clean_code, 0u);
  EXPECT_FALSE(RegistryKeyExists(kRegBase + uid_));
}

// Minimize hides the window into the tray; a click on the icon and a second start of the
// same installation bring it back; a queued minimize command hides it as well; a run that
// ends while hidden leaves a balloon; the close message of the installation closes it.
TEST_F(GuiTest, TrayMinimizeSecondInstanceBalloonAndCloseMessage) {
  TTempDir install;
  TOptionsDoc options = Options();
  options.PatchList = Publish({{"system\\game.ini", "hidden\r\n"}});
  const std::string exe = Install(install, options);

  TProcess first(exe, "", install.File(""));
  const HWND window = WaitForMainWindow(first.Id());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateUpdated); })) << StatusText(window);

  // Real mouse input: pressing on the background drags the window along.
  RECT before{};
  GetWindowRect(window, &before);
  RealMouseMove({before.left + 400, before.top + 20});
  RealMouseButton(true);
  RealMouseMove({before.left + 440, before.top + 50});
  RealMouseButton(false);
  RECT after{};
  EXPECT_TRUE(WaitUntil(
      [&] {
        GetWindowRect(window, &after);
        return after.left == before.left + 40 && after.top == before.top + 30;
      },
      10000))
      << "moved to " << after.left << "," << after.top << " from " << before.left << ","
      << before.top;
  // Pressing an enabled button and leaving it before the release neither drags nor clicks.
  GetWindowRect(window, &before);
  const TPoint check = Centre(TButtonId::Check);
  RealMouseMove({before.left + check.X, before.top + check.Y});
  EXPECT_TRUE(WaitUntil([&] {
    return QueryButtonPiece(window, TButtonId::Check) == static_cast<LRESULT>(TButtonPiece::Hover);
  }));
  RealMouseButton(true);
  EXPECT_TRUE(WaitUntil([&] {
    return QueryButtonPiece(window, TButtonId::Check) ==
           static_cast<LRESULT>(TButtonPiece::Pressed);
  }));
  RealMouseMove({before.left + 300, before.top + 300});
  EXPECT_TRUE(WaitUntil([&] {
    return QueryButtonPiece(window, TButtonId::Check) == static_cast<LRESULT>(TButtonPiece::Normal);
  }));
  RealMouseButton(false);
  GetWindowRect(window, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_FALSE(HasState(window, kStateBusy | kStateForceFullCheck))
      << "the release outside clicked";
  // A real click on Minimize.
  const TPoint minimize = Centre(TButtonId::Minimize);
  RealMouseMove({before.left + minimize.X, before.top + minimize.Y});
  RealMouseButton(true);
  RealMouseButton(false);
  ASSERT_TRUE(WaitUntil([&] {
    const LRESULT state = Query(window, kQueryState);
    return (state & kStateTrayIconShown) && !(state & kStateWindowShown);
  }));
  EXPECT_FALSE(IsWindowVisible(window));
  // The pointer moves on while the window is away.
  RealMouseMove({before.left + 300, before.top + 300});

  // A click on the tray icon. The window comes back without the hover the pointer left on
  // Minimize.
  PostMessageW(window, kTrayIconMessage, 1, WM_LBUTTONUP);
  ASSERT_TRUE(WaitUntil([&] {
    const LRESULT state = Query(window, kQueryState);
    return (state & kStateWindowShown) && !(state & kStateTrayIconShown);
  }));
  ASSERT_TRUE(WaitForPostedMessages(window));
  EXPECT_EQ(QueryButtonPiece(window, TButtonId::Minimize),
            static_cast<LRESULT>(TButtonPiece::Normal));

  // A minimize command sent straight to the window (as the taskbar sends it) goes to the
  // tray as well: the skinned window has no minimized look.
  SendMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(HasState(window, kStateTrayIconShown));
  EXPECT_FALSE(IsIconic(window));
  PostMessageW(window, kTrayIconMessage, 1, WM_LBUTTONUP);
  ASSERT_TRUE(WaitUntil([&] {
    const LRESULT state = Query(window, kQueryState);
    return (state & kStateWindowShown) && !(state & kStateTrayIconShown);
  }));

  // A queued minimize command goes to the tray instead.
  PostMessageW(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateTrayIconShown); }));
  EXPECT_FALSE(IsIconic(window));
  EXPECT_FALSE(IsWindowVisible(window));

  // The taskbar announces itself again (it does after the shell restarts): the icon stays.
  PostMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
  ASSERT_TRUE(WaitForPostedMessages(window));
  EXPECT_TRUE(HasState(window, kStateTrayIconShown)) << "the icon was lost";

  // A run that ends while the window is in the tray shows the balloon.
  Click(window, Centre(TButtonId::Check));
  ASSERT_TRUE(WaitUntil([&] {
    return BalloonText(window) == std::string("Progress\n") + EngineText(TText::CheckSucceeded);
  })) << "balloon: "
      << BalloonText(window);
  EXPECT_TRUE(HasState(window, kStateForceFullCheck | kStateUpdated));
  EXPECT_FALSE(IsWindowVisible(window));

  // A second start of the same installation brings the first window back and ends.
  const auto start_second_instance = [&] {
    TProcess second(exe, "", install.File(""));
    const std::optional<DWORD> code = second.WaitExit();
    ASSERT_TRUE(code.has_value()) << "the second instance did not end";
    EXPECT_EQ(*code, 0u);
    EXPECT_TRUE(WindowsOf(second.Id(), kMainWindowClass).empty());
  };
  start_second_instance();
  ASSERT_TRUE(WaitUntil([&] {
    const LRESULT state = Query(window, kQueryState);
    return (state & kStateWindowShown) && !(state & kStateTrayIconShown);
  }));
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_EQ(BalloonText(window), "") << "the restore clears the balloon";
  EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == window; }, 10000))
      << "the first window did not come to the front";
  SavePng(CaptureSettledScreen(), Artifact("second-instance-restored.png"));

  // Minimized by another program instead of into the tray: a second start restores it too.
  ShowWindow(window, SW_MINIMIZE);
  ASSERT_TRUE(WaitUntil([&] { return IsIconic(window) != FALSE; }));
  start_second_instance();
  EXPECT_TRUE(WaitUntil([&] { return !IsIconic(window) && IsWindowVisible(window); }))
      << "the minimized window was not restored";
  EXPECT_FALSE(HasState(window, kStateTrayIconShown));

  // Another program of the installation asks the updater to close.
  PostMessageW(window, RegisterWindowMessageW(Utf8ToWide("CLOSE==" + uid_).c_str()), 0, 0);
  const std::optional<DWORD> code = first.WaitExit();
  ASSERT_TRUE(code.has_value()) << "the close message did not close the window";
  EXPECT_EQ(*code, 0u);
}

// Cancel during a run cancels it and keeps the window; Close during a run cancels it and
// the window closes by itself once the run has ended. The patch list server holds its
// answer, so the runs stay busy until cancelled.
TEST_F(GuiTest, CancelAndCloseDuringARun) {
  THttpTestServer server;
  TScriptedResponse held;
  held.Body = "<patchlist></patchlist>";
  held.LastModified = "Mon, 01 Jan 2024 10:00:00 GMT";
  held.HoldAfterBytes = 0;
  server.Route("/held/patchlist.xml", held);

  TTempDir install;
  TOptionsDoc options = Options();
  options.PatchList = server.Url("/held/patchlist.xml");
  const std::string exe = Install(install, options);
  TProcess updater(exe, "", install.File(""));
  const HWND window = WaitForMainWindow(updater.Id());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(
      WaitUntil([&] { return server.RequestCount() >= 1 && HasState(window, kStateBusy); }));

  // While busy Start and Check are disabled, and a disabled button lets the window be dragged.
  EXPECT_EQ(QueryButtonPiece(window, TButtonId::Check),
            static_cast<LRESULT>(TButtonPiece::Disabled));
  EXPECT_EQ(QueryButtonPiece(window, TButtonId::Start),
            static_cast<LRESULT>(TButtonPiece::Disabled));
  RECT rect{};
  GetWindowRect(window, &rect);
  EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0,
                         MAKELPARAM(rect.left + Centre(TButtonId::Check).X,
                                    rect.top + Centre(TButtonId::Check).Y)),
            HTCAPTION);
  SavePng(CropImage(CaptureSettledScreen(), {rect.left, rect.top, kWindowWidth, kWindowHeight}),
          Artifact("busy-window.png"));

  // Cancel: the status says so, the run ends, the window stays.
  Click(window, Centre(TButtonId::Cancel));
  ASSERT_TRUE(WaitUntil([&] { return !HasState(window, kStateBusy); })) << StatusText(window);
  EXPECT_TRUE(IsWindow(window));
  EXPECT_TRUE(updater.Running());
  EXPECT_FALSE(HasState(window, kStateCancelled));
  EXPECT_FALSE(HasState(window, kStateUpdated));
  EXPECT_EQ(Query(window, kQueryTotalBar), 0);

  // Check starts another run, held again; Close cancels it and the window closes itself.
  ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateCheckEnabled); }));
  const size_t requests = server.RequestCount();
  Click(window, Centre(TButtonId::Check));
  ASSERT_TRUE(
      WaitUntil([&] { return server.RequestCount() > requests && HasState(window, kStateBusy); }));
  const std::string status_before = StatusText(window);
  Click(window, Centre(TButtonId::Close));
  const std::optional<DWORD> code = updater.WaitExit();
  ASSERT_TRUE(code.has_value()) << "the window did not close after the run; status "
                                << status_before;
  EXPECT_EQ(*code, 0u);
}

// A failed download asks Retry or Cancel in a real message box captioned with the title;
// Retry asks the server again, Cancel ends the run.
TEST_F(GuiTest, RetryCancelBoxAfterAFailedDownload) {
  THttpTestServer server;
  TTempDir install;
  const std::string exe = InstallWithMissingArchive(server, install);
  TProcess updater(exe, "", install.File(""));
  const HWND window = WaitForMainWindow(updater.Id());
  ASSERT_NE(window, nullptr);

  const auto archive_requests = [&] {
    size_t count = 0;
    for (const std::string& request : server.Requests()) {
      if (request.find("game.ini.lzma") != std::string::npos) ++count;
    }
    return count;
  };
  HWND box = WaitForDialog(updater.Id());
  ASSERT_NE(box, nullptr) << "no question; status " << StatusText(window);
  EXPECT_EQ(WindowText(box), kTitle);
  EXPECT_NE(DialogText(box).find("Error while downloading patch for system\\game.ini"),
            std::string::npos)
      << DialogText(box);
  EXPECT_NE(GetDlgItem(box, IDRETRY), nullptr);
  EXPECT_NE(GetDlgItem(box, IDCANCEL), nullptr);
  EXPECT_EQ(GetWindow(box, GW_OWNER), window);
  RECT box_rect{};
  GetWindowRect(box, &box_rect);
  SavePng(CropImage(CaptureSettledScreen(),
                    {box_rect.left, box_rect.top, box_rect.right - box_rect.left,
                     box_rect.bottom - box_rect.top}),
          Artifact("retry-box.png"));
  const size_t before_retry = archive_requests();

  PostMessageW(box, WM_COMMAND, IDRETRY, 0);
  ASSERT_TRUE(WaitUntil([&] { return archive_requests() > before_retry; }));
  ASSERT_TRUE(WaitUntil([&] {
    box = nullptr;
    for (HWND dialog : WindowsOf(updater.Id(), L"#32770")) {
      if (IsWindowVisible(dialog)) box = dialog;
    }
    return box != nullptr;
  }));
  PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  ASSERT_TRUE(WaitUntil([&] {
    return !HasState(window, kStateBusy) &&
           StatusText(window) == EngineText(TText::CheckCancelledByError);
  })) << StatusText(window);
  EXPECT_FALSE(HasState(window, kStateUpdated));
  // Cancel while idle closes the window at once.
  Click(window, Centre(TButtonId::Cancel));
  ASSERT_TRUE(updater.WaitExit().has_value());
}

// While a run waits for an answer to its question, it is still under way: Close cancels
// it without a word and leaves the window, a close request (Cancel) cancels it and says so;
// once the question is answered the run ends and the window closes by itself.
TEST_F(GuiTest, CloseDuringARunClosesTheWindowOnlyAfterTheRun) {
  THttpTestServer server;
  TTempDir install;
  const std::string exe = InstallWithMissingArchive(server, install);
  TProcess updater(exe, "", install.File(""));
  const HWND window = WaitForMainWindow(updater.Id());
  ASSERT_NE(window, nullptr);
  const HWND box = WaitForDialog(updater.Id());
  ASSERT_NE(box, nullptr) << "no question; status " << StatusText(window);
  ASSERT_TRUE(HasState(window, kStateBusy));
  const std::string status_before = StatusText(window);

  // A second start brings the question forward, where the player can answer it.
  {
    TProcess second(exe, "", install.File(""));
    ASSERT_TRUE(second.WaitExit().has_value()) << "the second instance did not end";
  }
  EXPECT_TRUE(WaitUntil([&] { return GetForegroundWindow() == box; }, 10000))
      << "the foreground window is " << GetForegroundWindow() << ", the box " << box
      << ", the main window " << window;

  // The clicks reach the window the way a click during the run would.
  Click(window, Centre(TButtonId::Close));
  ASSERT_TRUE(WaitForPostedMessages(window));
  ASSERT_TRUE(IsWindow(window)) << "Close closed the window in the middle of the run";
  EXPECT_TRUE(HasState(window, kStateBusy | kStateCancelled));
  EXPECT_EQ(StatusText(window), status_before) << "Close is not to change the status line";

  Click(window, Centre(TButtonId::Cancel));
  EXPECT_TRUE(WaitUntil([&] {
    return StatusText(window) == WindowText(TWindowText::Cancelling, TLanguage::Ru);
  })) << StatusText(window);
  ASSERT_TRUE(IsWindow(window));
  EXPECT_TRUE(HasState(window, kStateBusy | kStateCancelled));
  EXPECT_TRUE(IsWindow(box)) << "the question went away by itself";

  // Retry: the run sees that it was cancelled, ends, and the Close button's timer closes
  // the window.
  PostMessageW(box, WM_COMMAND, IDRETRY, 0);
  const std::optional<DWORD> code = updater.WaitExit();
  ASSERT_TRUE(code.has_value()) << "the window did not close after the run; status "
                                << StatusText(window);
  EXPECT_EQ(*code, 0u);
}

// A newer updater on the server replaces the running executable and starts it again.
TEST_F(GuiTest, SelfUpdateReplacesTheRunningExecutable) {
  const std::string marker = "\nQUOR-SELF-UPDATE-" + case_name_ + "\n";
  const std::string newer = ReadFile(updater_exe_) + marker;
  WriteFile(nginx_dir_ + "\\www\\" + case_name_ + "\\QuorUpdater.exe", newer);
  TTempDir install;
  TOptionsDoc options = Options();
  options.PatchList = Publish({{"system\\game.ini", "after the hand-over\r\n"}});
  options.Updater = root_url_ + case_name_ + "/QuorUpdater.exe";
  const std::string exe = Install(install, options);
  ASSERT_NE(ReadFile(exe), newer);

  TProcess updater(exe, "", install.File(""));
  const std::optional<DWORD> code = updater.WaitExit();
  ASSERT_TRUE(code.has_value()) << "the updater did not hand over";
  EXPECT_EQ(*code, 0u);

  // The copy started with /update copies itself over the old file and starts it; that one
  // deletes the copy and opens its window.
  const HWND window = WaitForWindowOfProgram(exe);
  ASSERT_NE(window, nullptr) << "no window of the replaced program";
  EXPECT_EQ(ReadFile(exe), newer);
  ASSERT_TRUE(WaitUntil([&] { return !FileExists(install.File("QuorUpdater.new.exe")); }));
  ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateUpdated); })) << StatusText(window);
  EXPECT_EQ(ReadFile(install.File("system\\game.ini")), "after the hand-over\r\n");
  EXPECT_NE(CloseAndWaitForExit(window), updater.Id());
}

// With the operator's key in the options beside the program, only an updater signed with
// it is started: one changed after signing is left alone and the run goes on as usual.
TEST_F(GuiTest, SignedSelfUpdateStartsOnlyTheOperatorsUpdater) {
  const TSecretKey key = TSecretKey::Generate();
  const std::string marker = "\nQUOR-SELF-UPDATE-" + case_name_ + "\n";
  const std::string newer = ReadFile(updater_exe_) + marker;
  const std::string served = nginx_dir_ + "\\www\\" + case_name_ + "\\QuorUpdater.exe";
  const auto sign = [&](const std::string& bytes) {
    WriteFile(served + ".sig",
              SignContent(bytes, {.Kind = TSignedKind::Updater, .Serial = 1, .Expires = 0}, key));
  };
  TTempDir install;
  TOptionsDoc options = Options();
  options.PublicKeys = {FormatPublicKey(key.PublicKey())};
  options.PatchList = Publish({{"system\\game.ini", "signed\r\n"}}, &key);
  options.Updater = root_url_ + case_name_ + "/QuorUpdater.exe";
  const std::string exe = Install(install, options);
  const std::string installed = ReadFile(exe);

  WriteFile(served, newer);
  sign(newer.substr(0, newer.size() - 1) + "?");  // the executable changed after signing
  {
    TProcess updater(exe, "", install.File(""));
    const HWND window = WaitForMainWindow(updater.Id());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitIdleAfterRun(window));
    EXPECT_TRUE(HasState(window, kStateUpdated)) << StatusText(window);
    EXPECT_EQ(ReadFile(install.File("system\\game.ini")), "signed\r\n");
    EXPECT_EQ(ReadFile(exe), installed);
    EXPECT_FALSE(FileExists(install.File("QuorUpdater.new.exe")));
    PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_TRUE(updater.WaitExit().has_value());
  }

  sign(newer);
  TProcess updater(exe, "", install.File(""));
  const std::optional<DWORD> code = updater.WaitExit();
  ASSERT_TRUE(code.has_value()) << "the updater did not hand over";
  const HWND window = WaitForWindowOfProgram(exe);
  ASSERT_NE(window, nullptr) << "no window of the replaced program";
  EXPECT_EQ(ReadFile(exe), newer);
  ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateUpdated); })) << StatusText(window);
  CloseAndWaitForExit(window);
}

// The options may come from a server: Start refuses a game program name that leads out of
// the installation, although the program it names exists, says so and leaves the window
// open.
TEST_F(GuiTest, StartRefusesAGameProgramOutsideTheInstallation) {
  TTempDir install;
  WriteFile(install.File("system\\game.exe"), ReadFile(child_probe_));
  // Out of the installation and back in: the name is refused for its "..", wherever it
  // ends.
  const std::string escape = "..\\" + FromFsPath(install.Path().filename()) + "\\system\\game.exe";
  const std::string record = install.File("launch-record.txt");
  TOptionsDoc options = Options();
  options.PatchList = Publish({{"system\\game.ini", "[game]\r\n"}});
  options.Program = escape;
  options.Params = "record \"" + record + "\"";
  const std::string exe = Install(install, options);

  TProcess updater(exe, "", install.File(""));
  const HWND window = WaitForMainWindow(updater.Id());
  ASSERT_NE(window, nullptr) << "no main window";
  ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateUpdated | kStateStartEnabled); }))
      << "status: " << StatusText(window);
  Click(window, Centre(TButtonId::Start));
  EXPECT_TRUE(WaitUntil([&] {
    return StatusText(window) ==
           FormatText(LaunchText(TLaunchText::ProgramRefused, TLanguage::Ru), {escape});
  })) << "status: "
      << StatusText(window);
  EXPECT_TRUE(updater.Running());
  EXPECT_FALSE(FileExists(record));
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(updater.WaitExit().has_value());
}

// The program's folder is the game folder, which the patch list fills: DLLs placed there
// under the names of the system DLLs the program uses beyond the known ones (urlmon for the
// news pane, msimg32 which it once imported for blending) are never loaded, neither as the
// program starts nor while its window runs an update and hosts the news pane. (Wine's own
// DLLs, told to prefer copies beside the program, take their own imports from there too,
// where Windows keeps the known DLLs' imports in its system folder; so only DLLs that this
// program itself imports or loads are placed.)
TEST_F(GuiTest, DllsPlacedBesideTheProgramAreNeverLoaded) {
  const std::string planted = ReadFile(HostToWindows(QUOR_PLANTED_DLL));
  ASSERT_FALSE(planted.empty());
  TTempDir install;
  TOptionsDoc options = Options();
  options.PatchList = Publish({{"system\\game.ini", "[game]\r\n"}});
  options.News = root_url_ + case_name_ + "/news.html";
  const std::string exe = Install(install, options);
  const std::vector<std::string> names = {"urlmon", "msimg32"};
  for (const std::string& name : names) WriteFile(install.File(name + ".dll"), planted);
  const TWindowsDllOrder windows_order(names);
  ASSERT_TRUE(windows_order.Set());

  TProcess updater(exe, "", install.File(""));
  const HWND window = WaitForMainWindow(updater.Id());
  ASSERT_NE(window, nullptr) << "no main window";
  ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateUpdated); }))
      << "status: " << StatusText(window);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_TRUE(updater.WaitExit().has_value());
  for (const std::string& name : names)
    EXPECT_FALSE(FileExists(install.File(name + ".dll.loaded"))) << name;
}

// Without an options file beside it the program runs on its built-in document; a broken
// file beside it is not replaced by the built-in one; the file is looked up under the
// program's own name.
TEST_F(GuiTest, OptionsComeFromTheFileBesideTheProgramOrElseTheBuiltInDocument) {
  const std::string built_in_key = std::string(kRegBase) + "velmora-online-ru";
  RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(built_in_key).c_str());

  TTempDir plain;
  const std::string plain_exe = plain.File("QuorUpdater.exe");
  ASSERT_TRUE(CopyFileW(Utf8ToWide(updater_exe_).c_str(), Utf8ToWide(plain_exe).c_str(), FALSE));
  TTempDir renamed;
  const std::string renamed_exe = renamed.File("Other.exe");
  ASSERT_TRUE(CopyFileW(Utf8ToWide(updater_exe_).c_str(), Utf8ToWide(renamed_exe).c_str(), FALSE));
  // Under the former name: not read. Under the program's name: read, and broken.
  WriteFile(renamed.File("QuorUpdater.xml"), Options().Xml());
  WriteFile(renamed.File("Other.xml"), "<options><title>Never</title");

  TProcess built_in(plain_exe, "", plain.File(""));
  TProcess broken(renamed_exe, "", renamed.File(""));
  const HWND built_in_window = WaitForMainWindow(built_in.Id());
  const HWND broken_window = WaitForMainWindow(broken.Id());
  ASSERT_NE(built_in_window, nullptr);
  ASSERT_NE(broken_window, nullptr);
  // The built-in document's title, installation and home folder.
  EXPECT_EQ(WindowText(built_in_window), "Velmora Online");
  EXPECT_TRUE(WaitUntil([&] { return RegistryKeyExists(built_in_key); }));
  // Nothing read: the built-in title, no installation identifier, so nothing stored.
  EXPECT_EQ(WindowText(broken_window), kApplicationTitle);
  EXPECT_FALSE(RegistryKeyExists(kRegBase + uid_));
  // No patch list address: Check stays disabled after the run. The run ends as failed and
  // says why: what was read of a broken document is not the operator's options.
  ASSERT_TRUE(WaitIdleAfterRun(broken_window)) << StatusText(broken_window);
  EXPECT_FALSE(HasState(broken_window, kStateCheckEnabled));
  EXPECT_TRUE(StatusText(broken_window).starts_with("Error while reading options: \""))
      << StatusText(broken_window);
  EXPECT_FALSE(HasState(broken_window, kStateUpdated));

  for (HWND window : {built_in_window, broken_window}) Click(window, Centre(TButtonId::Close));
  EXPECT_TRUE(built_in.WaitExit().has_value());
  EXPECT_TRUE(broken.WaitExit().has_value());
  RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(built_in_key).c_str());
}

// "/?" shows the help box with the built-in title and ends without a window.
TEST_F(GuiTest, HelpBox) {
  TTempDir install;
  const std::string exe = Install(install, Options());
  TProcess help(exe, "/?", install.File(""));
  const HWND box = WaitForDialog(help.Id());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(WindowText(box), kApplicationTitle);
  const std::string text = DialogText(box);
  EXPECT_NE(text.find("QuorUpdater LT v1.0"), std::string::npos) << text;
  EXPECT_NE(text.find("version date: "), std::string::npos) << text;
  EXPECT_NE(text.find("/clean - Clean updater settings from registry."), std::string::npos) << text;
  EXPECT_NE(GetDlgItem(box, IDOK), nullptr);
  EXPECT_TRUE(WindowsOf(help.Id(), kMainWindowClass).empty());
  RECT box_rect{};
  GetWindowRect(box, &box_rect);
  SavePng(CropImage(CaptureSettledScreen(),
                    {box_rect.left, box_rect.top, box_rect.right - box_rect.left,
                     box_rect.bottom - box_rect.top}),
          Artifact("help-box.png"));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  const std::optional<DWORD> code = help.WaitExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace quor::test::gui
