// The window in the language its options name, under Wine: its own texts (the captions,
// "Cancelling", a refused game program, the help box, a damaged stored state), the run's
// texts and the buttons' pictures, each picture compared by pixels with the one of that language;
// and an operator's skin drawn for Russian only, whose pictures the window shows in English too.
// Screenshots of the window in both languages stay in the artifacts folder.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config/updater_options.h"
#include "engine/messages.h"
#include "gui_driver.h"
#include "gui_fixture.h"
#include "gui_skin_check.h"
#include "launch/launch_texts.h"
#include "main_window_win.h"
#include "picture_win.h"
#include "shell/text_utils.h"
#include "startup/startup_texts.h"
#include "support/http_test_server.h"
#include "tasks/dispatcher_win.h"
#include "ui/window_texts.h"
#include "window_query_win.h"

namespace quor::test::gui {
namespace {

std::string CaptionA(HWND window) {
  return WindowText(GetDlgItem(window, kCaptionAMirrorId));
}
std::string CaptionB(HWND window) {
  return WindowText(GetDlgItem(window, kCaptionBMirrorId));
}

// The language from the options beside the program, or from a remote document on top of
// them: the run's status, the captions and a refused game program in that language, and
// every button in its pictures of that language, pixel for pixel; "/?" in the language
// of the options beside the program.
TEST_F(GuiTest, TheWindowSpeaksTheLanguageOfItsOptions) {
  const TResourceModule program_file(updater_exe_);
  ASSERT_NE(program_file.Get(), nullptr);
  const TSkin russian = LoadSkin(program_file.Get(), TLanguage::Ru);
  const TSkin english = LoadSkin(program_file.Get(), TLanguage::En);
  // Else the pixels could not tell the two apart.
  for (const TButtonId id : {TButtonId::Start, TButtonId::Check, TButtonId::Cancel})
    ASSERT_NE(russian.Pieces[ButtonIndex(id)].Normal, english.Pieces[ButtonIndex(id)].Normal);

  const std::string remote = "options-en.xml";
  WriteFile(nginx_dir_ + "\\www\\" + case_name_ + "\\" + remote,
            "<options><language>en</language></options>");
  struct TCase {
    const char* name;
    const char* local;  // <language> beside the program
    bool remote_english;
    TLanguage shown;
  };
  const TCase kCases[] = {
      {"ru", "", false, TLanguage::Ru},
      {"en", "en", false, TLanguage::En},
      {"en-from-remote-options", "ru", true, TLanguage::En},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TLanguage local = std::string(c.local) == "en" ? TLanguage::En : TLanguage::Ru;
    TTempDir install;
    // A game program the options name through "..", which Start refuses with a status long
    // enough to fill the status area.
    const std::string program = "system\\a-folder-with-a-long-name-for-the-status-line\\game.exe";
    WriteFile(install.File(program), ReadFile(child_probe_));
    const std::string escape = "..\\" + FromFsPath(install.Path().filename()) + "\\" + program;
    TOptionsDoc options = Options();
    options.Uid = uid_ + "-" + c.name;
    options.PatchList = Publish({{"system\\game.ini", "[game]\r\n"}});
    options.Program = escape;
    options.Language = c.local;
    if (c.remote_english) options.RemoteOptions = root_url_ + case_name_ + "/" + remote;
    const std::string exe = Install(install, options);

    std::optional<TProcess> updater(std::in_place, exe, "", install.File(""));
    const HWND window = WaitForMainWindow(updater->Id());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return HasState(window, kStateUpdated | kStateStartEnabled); }))
        << "status: " << StatusText(window);
    EXPECT_EQ(StatusText(window), EngineText(TText::CheckSucceeded, c.shown));
    EXPECT_EQ(CaptionA(window), WindowText(TWindowText::CurrentFile, c.shown));
    EXPECT_EQ(CaptionB(window), WindowText(TWindowText::AllFiles, c.shown));
    Click(window, Centre(TButtonId::Start));
    EXPECT_TRUE(WaitUntil([&] {
      return StatusText(window) ==
             FormatText(LaunchText(TLaunchText::ProgramRefused, c.shown), {escape});
    })) << "status: "
        << StatusText(window);

    MouseMoveTo(window, {300, 300});
    ASSERT_TRUE(WaitForPostedMessages(window));
    {
      TBackdrop backdrop(Around(window), kBackdropColor);
      const TPixelImage shot = CaptureWindow(window, &backdrop);
      SavePng(shot, Artifact(std::string("window-") + c.name + ".png"));
      ExpectSkinAtScale(shot, c.shown == TLanguage::En ? english : russian, window);
    }
    CloseAndWaitForExit(window);
    updater.reset();

    // "/?" reads no remote document: the language beside the program.
    TProcess help(exe, "/?", install.File(""));
    const HWND box = WaitForDialog(help.Id());
    ASSERT_NE(box, nullptr);
    const std::string text = DialogText(box);
    EXPECT_NE(text.find(StartupText(TStartupText::HelpShowOptions, local)), std::string::npos)
        << text;
    EXPECT_NE(text.find(StartupText(TStartupText::HelpClean, local)), std::string::npos) << text;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(help.WaitExit().has_value());
    RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(kRegBase + options.Uid).c_str());
  }
}

// In English the question about a failed download is English, a close request during the
// run says "Cancelling ..." and the run ends cancelled, in English.
TEST_F(GuiTest, ACancelledRunIsToldInEnglish) {
  THttpTestServer server;
  TTempDir install;
  const std::string exe = InstallWithMissingArchive(server, install, "en");
  TProcess updater(exe, "", install.File(""));
  const HWND window = WaitForMainWindow(updater.Id());
  ASSERT_NE(window, nullptr);
  const HWND box = WaitForDialog(updater.Id());
  ASSERT_NE(box, nullptr) << "no question; status " << StatusText(window);
  EXPECT_NE(
      DialogText(box).find("Error while downloading patch for system\\game.ini (" +
                           std::string(EngineText(TText::CauseNotFound, TLanguage::En)) + ")"),
      std::string::npos)
      << DialogText(box);

  Click(window, Centre(TButtonId::Cancel));
  EXPECT_TRUE(WaitUntil([&] {
    return StatusText(window) == WindowText(TWindowText::Cancelling, TLanguage::En);
  })) << StatusText(window);
  PostMessageW(box, WM_COMMAND, IDRETRY, 0);
  EXPECT_TRUE(WaitUntil([&] {
    return !HasState(window, kStateBusy) &&
           StatusText(window) == EngineText(TText::CancelledByUser, TLanguage::En);
  })) << StatusText(window);
  Click(window, Centre(TButtonId::Cancel));
  EXPECT_TRUE(updater.WaitExit().has_value());
}

// A stored date that cannot be read: before its first run the window says so in a box, in
// the options' language, with what was wrong, and then goes on.
TEST_F(GuiTest, ADamagedStoredStateIsToldInTheOptionsLanguage) {
  for (const TLanguage language : {TLanguage::Ru, TLanguage::En}) {
    SCOPED_TRACE(language == TLanguage::En ? "en" : "ru");
    TTempDir install;
    TOptionsDoc options = Options();
    options.Language = language == TLanguage::En ? "en" : "ru";
    const std::string exe = Install(install, options);
    const std::wstring garbage = L"2010-03-07";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Utf8ToWide(kRegBase + uid_).c_str(), L"LastUpdate",
                              REG_SZ, garbage.c_str(),
                              static_cast<DWORD>((garbage.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    TProcess updater(exe, "", install.File(""));
    const HWND box = WaitForDialog(updater.Id());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(WindowText(box), kTitle);
    const std::string said = FormatText(StartupText(TStartupText::StoredStateDamaged, language),
                                        {"'2010-03-07' is not a valid date and time"});
    EXPECT_NE(DialogText(box).find(said), std::string::npos) << DialogText(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    const HWND window = WaitForMainWindow(updater.Id());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(WaitIdleAfterRun(window)) << StatusText(window);
    CloseAndWaitForExit(window);
    RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(kRegBase + uid_).c_str());
  }
}

// An operator's skin drawn for Russian only (no START_EN, ...): in English the window
// shows its Russian pictures, pixel for pixel, and its own words in English.
TEST_F(GuiTest, ASkinWithoutEnglishPicturesShowsItsRussianOnes) {
  const TResourceModule skin_module(HostToWindows(QUOR_RUSSIAN_SKIN_DLL));
  ASSERT_NE(skin_module.Get(), nullptr);
  ASSERT_TRUE(ResourceBytes(L"START_EN", skin_module.Get()).empty());
  const TSkin skin = LoadSkin(skin_module.Get(), TLanguage::Ru);
  TTempDir home;
  // No patch list: the window's first run ends at once, and nothing is stored (no Uid).
  TUpdaterOptions options(RegRoot::CurrentUser, kRegBase);
  options.Language = TLanguage::En;
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakeWin32Dispatcher();
  SetMainDispatcher(dispatcher.get());
  TFormMainSetup setup;
  setup.Options = &options;
  setup.Dispatcher = dispatcher.get();
  setup.ExecutablePath = home.File("QuorUpdater.exe");
  setup.Title = kTitle;
  setup.Resources = skin_module.Get();
  const TBackdrop backdrop({0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)},
                           kBackdropColor);
  std::optional<TFormMain> form(std::in_place, setup);
  form->Create(SW_SHOWNORMAL);
  const HWND window = form->Handle();
  ASSERT_TRUE(WaitIdleAfterRun(window)) << StatusText(window);
  EXPECT_EQ(CaptionA(window), WindowText(TWindowText::CurrentFile, TLanguage::En));
  EXPECT_EQ(CaptionB(window), WindowText(TWindowText::AllFiles, TLanguage::En));
  // A status that fills its area and both bars full, as the skin check wants them.
  form->SetStatus("Downloading data\\maps\\a-long-folder-name\\another-one\\level-of-the-game.map");
  form->SetFileProgress(kAllDone);
  TRunProgress run;
  run.Items = {1, 1};
  form->SetRunProgress(run);
  ASSERT_TRUE(WaitForPostedMessages(window));
  const TPixelImage shot = CaptureWindow(window);
  SavePng(shot, Artifact("window-en-russian-skin.png"));
  ExpectSkinAtScale(shot, skin, window);

  form.reset();
  SetMainDispatcher(nullptr);
  PumpMessages();
}

}  // namespace
}  // namespace quor::test::gui
