// With which rights an elevated updater starts the game. Under Wine every process is
// elevated and there is no desktop shell window; a shell window is stood in for by the
// child probe, run with the limited twin of this process's token as the user's programs
// run.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "game_install.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

using test::GameInstall;
using test::WaitFor;

bool ThisProcessElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  const TScopedKernelHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(owned.Get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated;
}

// A program started with this elevated process's linked limited token; ended at the end.
class TLimitedProcess {
 public:
  TLimitedProcess(const std::string& program, const std::string& params) {
    HANDLE own = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return;
    const TScopedKernelHandle own_token(own);
    TOKEN_LINKED_TOKEN linked{};
    DWORD size = 0;
    if (!GetTokenInformation(own_token.Get(), TokenLinkedToken, &linked, sizeof linked, &size))
      return;
    const TScopedKernelHandle limited(linked.LinkedToken);
    HANDLE primary = nullptr;
    if (!DuplicateTokenEx(limited.Get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                          TokenPrimary, &primary))
      return;
    const TScopedKernelHandle primary_token(primary);
    std::wstring command_line = L"\"" + Utf8ToWide(program) + L"\" " + Utf8ToWide(params);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    if (!CreateProcessAsUserW(primary_token.Get(), nullptr, command_line.data(), nullptr, nullptr,
                              FALSE, 0, nullptr, nullptr, &startup, &created))
      return;
    const TScopedKernelHandle thread(created.hThread);
    process_.Reset(created.hProcess);
  }
  ~TLimitedProcess() {
    if (process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT)
      TerminateProcess(process_.Get(), 1);
  }
  TLimitedProcess(const TLimitedProcess&) = delete;
  TLimitedProcess& operator=(const TLimitedProcess&) = delete;

  bool Started() const { return process_.IsValid(); }
  bool Running() const {
    return process_ && WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
  }
  bool WaitExit() const {
    return process_ && WaitForSingleObject(process_.Get(), 30000) == WAIT_OBJECT_0;
  }

 private:
  TScopedKernelHandle process_;
};

using GameRights = GameInstall;

// No shell window (Wine's desktop has none): an elevated updater keeps today's way and says
// why, a limited one simply starts the game.
TEST_F(GameRights, WithoutADesktopShellTheGameKeepsTheUpdatersRights) {
  if (GetShellWindow()) GTEST_SKIP() << "a desktop shell is running";
  const std::string out = dir.File("record.txt");
  const TLaunchOutcome outcome = LaunchRecording(out);
  ASSERT_EQ(outcome.Result, TLaunchResult::Started);
  const std::string rights = Field(Record(out), "rights");
  if (ThisProcessElevated()) {
    EXPECT_EQ(outcome.Rights, TStartRights::OwnRaised);
    EXPECT_NE(outcome.RightsNote.find("no desktop shell window"), std::string::npos)
        << outcome.RightsNote;
    EXPECT_EQ(rights, "elevated");
  } else {
    EXPECT_EQ(outcome.Rights, TStartRights::Own);
    EXPECT_EQ(outcome.RightsNote, "");
    EXPECT_EQ(rights, "limited");
  }
}

// With a shell window of the user's the elevated updater asks for the shell's rights, and
// reports what the game got: the user's (Windows), or, where the system ignores the token
// (Wine 8), its own with a note. The game starts in its folder with the marker either way.
TEST_F(GameRights, WithADesktopShellTheGameIsStartedWithTheShellsRights) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display for a shell window";
  if (GetShellWindow()) GTEST_SKIP() << "a desktop shell is running";
  ASSERT_TRUE(ThisProcessElevated()) << "Wine runs every process elevated";
  const std::string ready = dir.File("shell-ready");
  const std::string stop = dir.File("shell-stop");
  {
    const TLimitedProcess shell(test::ProbePath(), "shell \"" + ready + "\" \"" + stop + "\"");
    ASSERT_TRUE(shell.Started());
    ASSERT_TRUE(WaitFor([&] { return FileExists(ready) || !shell.Running(); }));
    ASSERT_TRUE(FileExists(ready)) << "the probe could not become the shell window";
    ASSERT_NE(GetShellWindow(), nullptr);

    const std::string out = dir.File("record.txt");
    const TLaunchOutcome outcome = LaunchRecording(out, " -shell");
    ASSERT_EQ(outcome.Result, TLaunchResult::Started);
    const std::string record = Record(out);
    EXPECT_NE(record.find("\narg=-shell\n"), std::string::npos) << record;
    EXPECT_TRUE(std::filesystem::equivalent(ToFsPath(Field(record, "cwd")), dir.Path() / "system"))
        << record;
    EXPECT_EQ(Field(record, "marker").size(), 24u) << record;
    const std::string rights = Field(record, "rights");
    if (outcome.Rights == TStartRights::SignedInUser) {
      EXPECT_EQ(rights, "limited");
      EXPECT_EQ(outcome.RightsNote, "");
    } else {
      EXPECT_EQ(outcome.Rights, TStartRights::OwnRaised);
      EXPECT_EQ(rights, "elevated");
      EXPECT_NE(outcome.RightsNote.find("although asked for the desktop shell's"),
                std::string::npos)
          << outcome.RightsNote;
    }
    dir.WriteFile("shell-stop", "");
    EXPECT_TRUE(shell.WaitExit());
  }
  // The shell window goes with its process; no other test meets it.
  EXPECT_TRUE(WaitFor([] { return GetShellWindow() == nullptr; }));
}

}  // namespace
}  // namespace quor
