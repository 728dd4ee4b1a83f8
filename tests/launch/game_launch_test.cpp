#include "launch/game_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "shell/file_utils.h"
#include "shell/process.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quor {
namespace {

using test::ProbePath;
using test::WaitFor;

class GameLaunch : public ::testing::Test {
 protected:
  test::TRegistrySandbox sandbox;
  test::TTempDir dir;
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
  const std::string game_name = std::string("system\\game") + QUOR_EXE_SUFFIX;

  void SetUp() override {
    const std::string probe = ProbePath();
    dir.WriteFile("system/game" QUOR_EXE_SUFFIX, test::ReadFileBytes(probe));
    options.SetHomeDir(FromFsPath(dir.Path()));
    MakeExecutable(options.HomeDir() + game_name);
    options.RunProgram = game_name;
  }
  std::string Record(const std::string& out) {
    std::string text;
    WaitFor([&] {
      try {
        text = test::ReadFileBytes(out);
      } catch (const std::exception&) {
        return false;
      }
      return text.find("marker=") != std::string::npos;
    });
    return text;
  }
};

TEST_F(GameLaunch, StartsInTheProgramsFolderWithParametersAndAFreshMarker) {
  const std::string out = dir.File("record.txt");
  options.RunParams = "record \"" + out + "\" -window";
  ASSERT_EQ(LaunchGame(options), TLaunchResult::Started);
  const std::string first = Record(out);
  EXPECT_NE(first.find("\narg=-window\n"), std::string::npos) << first;
  const std::string cwd = first.substr(4, first.find('\n') - 4);
  EXPECT_TRUE(std::filesystem::equivalent(ToFsPath(cwd), dir.Path() / "system")) << first;
  const size_t at = first.find("marker=") + 7;
  const std::string marker = first.substr(at, first.find('\n', at) - at);
  EXPECT_EQ(marker.size(), 24u);
  EXPECT_EQ(marker.find_first_not_of("0123456789ABCDEF"), std::string::npos) << marker;

  std::filesystem::remove(ToFsPath(out));
  ASSERT_EQ(LaunchGame(options), TLaunchResult::Started);
  const std::string second = Record(out);
  EXPECT_EQ(second.find(marker), std::string::npos);  // a new token for every launch
}

TEST_F(GameLaunch, ARunningGameIsNotStartedTwiceUnlessAllowed) {
  const std::string stop = dir.File("stop");
  options.RunParams = "wait \"" + stop + "\"";
  ASSERT_EQ(LaunchGame(options), TLaunchResult::Started);
  const std::string game = options.HomeDir() + game_name;
  ASSERT_TRUE(WaitFor([&] { return FindProcessByPath(game) != 0; }));
  EXPECT_EQ(LaunchGame(options), TLaunchResult::AlreadyRunning);
  options.Flags |= TOptions::kFlagAllowMultipleRun;
  EXPECT_EQ(LaunchGame(options), TLaunchResult::Started);
  dir.WriteFile("stop", "");
  EXPECT_TRUE(WaitFor([&] { return FindProcessByPath(game) == 0; }));
}

TEST_F(GameLaunch, MissingProgramStartsNothing) {
  options.RunProgram = "system\\absent.exe";
  EXPECT_EQ(LaunchGame(options), TLaunchResult::ProgramMissing);
  options.RunProgram = "";
  EXPECT_EQ(LaunchGame(options), TLaunchResult::ProgramMissing);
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
