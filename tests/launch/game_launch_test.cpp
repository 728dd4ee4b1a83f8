/*
 * Launches a game program through LaunchGame and checks both the returned result and what really
 * happened. The fixture tests adjust the GameInstall options, launch directly or through
 * LaunchRecording, and then read the record file or look the process up by its path. Processes
 * appear and end with some delay, so those lookups go through WaitFor. The launch token is also
 * checked on its own, without a process.
 */
#include "launch/game_launch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "game_install.h"
#include "shell/process.h"

namespace quor {
namespace {

using test::GameInstall;
using test::WaitFor;

using GameLaunch = GameInstall;

TEST_F(GameLaunch, StartsInTheProgramsFolderWithParametersAndAFreshMarker) {
  const std::string out = dir.File("record.txt");
  ASSERT_EQ(LaunchRecording(out, " -window").Result, TLaunchResult::Started);
  const std::string first = Record(out);
  // The line breaks on both sides make this match a whole argument: -windowed would not pass for
  // -window.
  EXPECT_NE(first.find("\narg=-window\n"), std::string::npos) << first;
  EXPECT_TRUE(std::filesystem::equivalent(ToFsPath(Field(first, "cwd")), dir.Path() / "system"))
      << first;
  const std::string marker = Field(first, "marker");
  EXPECT_EQ(marker.size(), 24u);
  EXPECT_EQ(marker.find_first_not_of("0123456789ABCDEF"), std::string::npos) << marker;

  // With the first record gone, whatever is read next comes from the second launch.
  std::filesystem::remove(ToFsPath(out));
  ASSERT_EQ(LaunchRecording(out, " -window").Result, TLaunchResult::Started);
  const std::string second = Record(out);
  EXPECT_EQ(second.find(marker), std::string::npos);  // a new token for every launch
}

TEST_F(GameLaunch, ARunningGameIsNotStartedTwiceUnlessAllowed) {
  const std::string stop = dir.File("stop");
  // The game waits until the file named here exists, so the test decides when it ends.
  options.RunParams = "wait \"" + stop + "\"";
  ASSERT_EQ(LaunchGame(options).Result, TLaunchResult::Started);
  const std::string game = options.HomeDir() + game_name;
  ASSERT_TRUE(WaitFor([&] { return FindProcessByPath(game) != 0; }));
  EXPECT_EQ(LaunchGame(options).Result, TLaunchResult::AlreadyRunning);
  options.Flags |= TOptions::kFlagAllowMultipleRun;
  EXPECT_EQ(LaunchGame(options).Result, TLaunchResult::Started);
  // Both running copies were given the same file name, so this one file ends them both.
  dir.WriteFile("stop", "");
  EXPECT_TRUE(WaitFor([&] { return FindProcessByPath(game) == 0; }));
}

TEST_F(GameLaunch, MissingProgramStartsNothing) {
  options.RunProgram = "system\\absent.exe";
  EXPECT_EQ(LaunchGame(options).Result, TLaunchResult::ProgramMissing);
  options.RunProgram = "";
  EXPECT_EQ(LaunchGame(options).Result, TLaunchResult::ProgramMissing);
}

// The options may come from a server: a game program outside the installation is refused
// although it exists and would run.
TEST_F(GameLaunch, AProgramNameThatLeavesTheInstallationIsRefused) {
  dir.WriteFile("outside/game" QUOR_EXE_SUFFIX, test::ReadFileBytes(test::ProbePath()));
  const std::string outside = dir.File("outside/game" QUOR_EXE_SUFFIX);
  MakeExecutable(outside);
  options.SetHomeDir(FromFsPath(dir.Path() / "home"));
  // The third name first goes down into system and then up twice, so looking only at how a name
  // begins would not catch it.
  const std::string escapes[] = {
      "..\\outside\\game" QUOR_EXE_SUFFIX, "../outside/game" QUOR_EXE_SUFFIX,
      "system\\..\\..\\outside\\game" QUOR_EXE_SUFFIX,
      outside,  // absolute
  };
  for (const std::string& name : escapes) {
    SCOPED_TRACE(name);
    options.RunProgram = name;
    const TLaunchOutcome outcome = LaunchRecording(dir.File("record.txt"));
    EXPECT_EQ(outcome.Result, TLaunchResult::ProgramRefused);
    EXPECT_TRUE(outcome.RightsNote.empty());
  }
}

TEST(LaunchToken, TwentyFourHexDigitsNeverRepeated) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string token = NewLaunchToken();
    ASSERT_EQ(token.size(), 24u);
    ASSERT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    ASSERT_TRUE(seen.insert(token).second);
  }
}

}  // namespace
}  // namespace quor
