#pragma once
// An installation whose game program is the child probe (system\game), for the tests of
// starting the game: what the game recorded about its start is read back.

#include <gtest/gtest.h>

#include <string>

#include "config/updater_options.h"
#include "launch/game_launch.h"
#include "shell/file_utils.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quor::test {

class GameInstall : public ::testing::Test {
 protected:
  TRegistrySandbox sandbox;
  TTempDir dir;
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
  const std::string game_name = std::string("system\\game") + QUOR_EXE_SUFFIX;

  void SetUp() override {
    dir.WriteFile("system/game" QUOR_EXE_SUFFIX, ReadFileBytes(ProbePath()));
    options.SetHomeDir(FromFsPath(dir.Path()));
    MakeExecutable(options.HomeDir() + game_name);
    options.RunProgram = game_name;
  }

  // Starts the game with parameters that make it record its start into `out`. The game
  // of a launch before may still be ending once its record is complete, so another
  // running copy does not hold this launch up.
  TLaunchOutcome LaunchRecording(const std::string& out, const std::string& more_params = "") {
    options.RunParams = "record \"" + out + "\"" + more_params;
    options.Flags |= TOptions::kFlagAllowMultipleRun;
    return LaunchGame(options);
  }

  // The game's record, once it is complete.
  static std::string Record(const std::string& out) {
    std::string text;
    WaitFor([&] {
      try {
        text = ReadFileBytes(out);
      } catch (const std::exception&) {
        return false;
      }
      return text.find("rights=") != std::string::npos;
    });
    return text;
  }

  // The value of one "key=value" line of a record.
  static std::string Field(const std::string& record, const std::string& key) {
    const size_t at = record.find(key + "=");
    if (at == std::string::npos) return "<missing>";
    const size_t start = at + key.size() + 1;
    return record.substr(start, record.find('\n', start) - start);
  }
};

}  // namespace quor::test
