// A game program reached through a link planted in the installation is not started: the
// link could lead to any program outside.

#include <gtest/gtest.h>

#include <filesystem>

#include "game_install.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using GameLaunchLinks = test::GameInstall;

TEST_F(GameLaunchLinks, AProgramReachedThroughALinkIsRefused) {
  test::TTempDir elsewhere;
  elsewhere.WriteFile("bin/game", test::ReadFileBytes(test::ProbePath()));
  MakeExecutable(elsewhere.File("bin/game"));
  fs::create_directory_symlink(elsewhere.Path() / "bin", dir.Path() / "linked");
  fs::create_symlink(elsewhere.Path() / "bin" / "game", dir.Path() / "system" / "link-game");
  for (const char* name : {"linked\\game", "system\\link-game"}) {
    SCOPED_TRACE(name);
    options.RunProgram = name;
    const std::string out = dir.File("record.txt");
    EXPECT_EQ(LaunchRecording(out).Result, TLaunchResult::ProgramRefused);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace quor
