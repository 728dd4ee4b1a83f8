#include "ui/button_rules.h"

#include <gtest/gtest.h>

#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

TEST(ButtonRules, BothOffWhileBusyOtherwiseCheckByAddressStartByProgramAndRun) {
  struct TCase {
    const char* Name;
    TButtonFacts Facts;  // busy, updated, address, program named, exists, run always
    bool Check;
    bool Start;
  };
  constexpr TCase kCases[] = {
      {"busy, everything else there", {true, true, true, true, true, true}, false, false},
      {"idle, everything there", {false, true, true, true, true, true}, true, true},
      {"nothing at all", {}, false, false},
      {"no address", {false, true, false, true, true, true}, false, true},
      {"program not named", {false, true, true, false, true, true}, true, false},
      {"program missing", {false, true, true, true, false, true}, true, false},
      {"last run failed, run always", {false, false, true, true, true, true}, true, true},
      {"last run failed", {false, false, true, true, true, false}, true, false},
      {"last run ended well", {false, true, true, true, true, false}, true, true},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecideButtons(c.Facts), (TButtonStates{c.Check, c.Start}));
  }
}

TEST(ButtonRules, FactsComeFromTheOptionsAndTheInstallationFolder) {
  test::TRegistrySandbox sandbox;
  test::TTempDir dir;
  TUpdaterOptions options(RegRoot::CurrentUser, sandbox.Base());
  options.SetHomeDirForThisRun(dir.File(""));

  TButtonFacts facts = ButtonFacts(options, false, false);
  EXPECT_FALSE(facts.HasUpdateAddress);
  EXPECT_FALSE(facts.GameProgramNamed);
  EXPECT_FALSE(facts.GameProgramExists);  // the home folder itself is no program
  EXPECT_FALSE(facts.AllowRunAlways);
  EXPECT_FALSE(facts.Busy);
  EXPECT_FALSE(facts.Updated);

  // Either address will do, when it is a URL.
  options.PatchListUrl = "patch/list.xml";
  EXPECT_FALSE(ButtonFacts(options, false, false).HasUpdateAddress);
  options.PatchListUrl = "http://example.test/list.xml";
  EXPECT_TRUE(ButtonFacts(options, false, false).HasUpdateAddress);
  options.PatchListUrl.clear();
  options.OptionsUrl = "HTTP://example.test/options.xml";
  EXPECT_TRUE(ButtonFacts(options, false, false).HasUpdateAddress);

  options.RunProgram = "system\\game.exe";
  facts = ButtonFacts(options, true, true);
  EXPECT_TRUE(facts.GameProgramNamed);
  EXPECT_FALSE(facts.GameProgramExists);
  EXPECT_TRUE(facts.Busy);
  EXPECT_TRUE(facts.Updated);
  dir.WriteFile("system/game.exe", "program");
  EXPECT_TRUE(ButtonFacts(options, false, false).GameProgramExists);

  options.Flags |= TOptions::kFlagAllowRunAlways;
  EXPECT_TRUE(ButtonFacts(options, false, false).AllowRunAlways);
}

}  // namespace
}  // namespace quor
