#include "startup/command_line_modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/process.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quor {
namespace {

using test::ProbePath;
using test::TTempDir;
using test::WaitFor;

// Allows one second of retries in steps of 50 ms, so a target that stays locked costs a test about
// a second. Args[0] stands for the program's own path, as in argv.
TCommandLineContext Context(std::vector<std::string> args) {
  TCommandLineContext context;
  context.Args = std::move(args);
  context.RetryBudgetMs = 1000;
  context.RetryStepMs = 50;
  return context;
}

TEST(CommandLineModes, ModesAreTrimmedAndCaseInsensitiveOthersAreIgnored) {
  int helps = 0;
  for (const char* argument : {"/?", " /? ", "\t/?"}) {
    TCommandLineContext context = Context({"self", argument});
    context.ShowHelp = [&](const std::string&) { ++helps; };
    EXPECT_TRUE(RunCommandLineMode(context)) << argument;
  }
  EXPECT_EQ(helps, 3);
  // None of these may match: a mode has to be whole and carry its slash, so "/updat" and "update"
  // are both ignored.
  for (const char* argument : {"", "/help", "-?", "/updat", "update"}) {
    SCOPED_TRACE(argument);
    TCommandLineContext context = Context({"self", argument});
    context.ShowHelp = [&](const std::string&) { ++helps; };
    EXPECT_FALSE(RunCommandLineMode(context));
  }
  EXPECT_FALSE(RunCommandLineMode(Context({"self"})));
  // Still three, so the ignored arguments did not show the help either.
  EXPECT_EQ(helps, 3);
}

// The program that "/update" starts carries "/delete": it must not hand over again.
TEST(CommandLineModes, OnlyADeleteStartIsAHandOverStart) {
  // Only the argument right after the program path decides, trimmed and in any case: "/delete" in
  // third place does not count, nor does a longer word such as "/deleted". An empty list must be
  // handled without reading an element.
  const struct {
    std::vector<std::string> args;
    bool hand_over;
  } cases[] = {
      {{"self", "/delete", "C:\\Game\\QuorUpdater.new.exe", ""}, true},
      {{"self", " /DELETE ", "x", "/exit"}, true},
      {{"self", "/delete"}, true},
      {{"self"}, false},
      {{"self", ""}, false},
      {{"self", "/update", "C:\\Game\\QuorUpdater.exe"}, false},
      {{"self", "/clean"}, false},
      {{"self", "/deleted"}, false},
      {{"self", "x", "/delete"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(no mode)");
    EXPECT_EQ(IsHandOverStart(c.args), c.hand_over);
  }
}

TEST(CommandLineModes, HelpTextCarriesTheVersionDate) {
  TDateTime date = 0;
  ASSERT_TRUE(TryEncodeDateTime({2010, 3, 7, 18, 5, 9, 0}, date));
  const std::string text = HelpText(date, TLanguage::Ru);
  EXPECT_EQ(text.substr(0, text.find("\r\r")),
            "QuorUpdater LT v1.0\rversion date: 07.03.2010 18:05:09");
  EXPECT_NE(text.find("\r\r/? - Display command line parameters.\r"
                      "/clean - Clean updater settings from registry.\r\r"),
            std::string::npos);
  EXPECT_NE(HelpText(-1, TLanguage::Ru).find("version date: 29.12.1899\r"), std::string::npos);
}

// In Russian the help text is the product's as it has always been, line for line; in
// English its lines say the same in plainer words.
TEST(CommandLineModes, TheHelpTextIsInTheOptionsLanguage) {
  TDateTime date = 0;
  ASSERT_TRUE(TryEncodeDateTime({2010, 3, 7, 0, 0, 0, 0}, date));
  EXPECT_EQ(HelpText(date, TLanguage::Ru),
            "QuorUpdater LT v1.0\rversion date: 07.03.2010\r\r"
            "/? - Display command line parameters.\r"
            "/clean - Clean updater settings from registry.\r\r"
            "Velmora Games, game client updater and launcher\rhttp://www.velmora.example/");
  EXPECT_EQ(HelpText(date, TLanguage::En),
            "QuorUpdater LT v1.0\rversion date: 07.03.2010\r\r"
            "/? - Show the command line parameters.\r"
            "/clean - Remove the updater's settings from the registry.\r\r"
            "Velmora Games, game client updater and launcher\rhttp://www.velmora.example/");

  // "/?" shows it in the language of the options it was given.
  for (const TLanguage language : {TLanguage::Ru, TLanguage::En}) {
    SCOPED_TRACE(language == TLanguage::En ? "en" : "ru");
    test::TRegistrySandbox sandbox;
    TUpdaterOptions options(RegRoot::CurrentUser, sandbox.Base());
    options.Language = language;
    TCommandLineContext context = Context({"self", "/?"});
    context.Options = &options;
    context.ExeDate = date;
    std::string shown;
    context.ShowHelp = [&](const std::string& help) { shown = help; };
    EXPECT_TRUE(RunCommandLineMode(context));
    EXPECT_EQ(shown, HelpText(date, language));
  }
}

TEST(CommandLineModes, DeleteRemovesTheFileAndEndsOnlyWithExit) {
  TTempDir dir;
  const std::string file = dir.WriteFile("updater.new.exe", "new");
  EXPECT_FALSE(RunCommandLineMode(Context({"self", "/delete", file, ""})));
  EXPECT_FALSE(FileExists(file));
  // The first run removed the file, so it is created again for the run with "/EXIT".
  dir.WriteFile("updater.new.exe", "new");
  EXPECT_TRUE(RunCommandLineMode(Context({"self", "/DELETE", file, " /EXIT "})));
  EXPECT_FALSE(FileExists(file));
  // A missing file is no reason to end, and "/ex" is not taken as short for "/exit".
  EXPECT_FALSE(RunCommandLineMode(Context({"self", "/delete", dir.File("missing"), "/ex"})));
}

TEST(CommandLineModes, UpdateCopiesItselfOverTheTargetAndStartsItWithDelete) {
  TTempDir dir;
  // The new program is a copy of the probe, so whatever is started from the target records its
  // arguments beside itself.
  const std::string own = dir.WriteFile("updater.new.exe", test::ReadFileBytes(ProbePath()));
  MakeExecutable(own);
  const std::string target = dir.WriteFile("updater.exe", "old version");
  // The old program still holds its file for a moment, as it does while it closes.
  auto holder = std::make_unique<TFileStream>(target, TFileMode::ReadWriteExclusive);
  // Lets go after 300 ms, well inside the budget of 1000 ms, so early attempts meet a locked
  // target and a later one gets through.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.reset();
  });
  EXPECT_TRUE(RunCommandLineMode(Context({own, "/update", target, "/exit"})));
  // The thread uses holder by reference and has to be joined before either is destroyed.
  release.join();
  EXPECT_EQ(test::ReadFileBytes(target), test::ReadFileBytes(own));
  // The started program writes on its own time. "/exit" is its last argument, so once that line is
  // there the record is complete.
  ASSERT_TRUE(WaitFor([&] {
    return FileExists(target + ".args") &&
           test::ReadFileBytes(target + ".args").find("/exit\n") != std::string::npos;
  }));
  EXPECT_EQ(test::ReadFileBytes(target + ".args"), "/delete\n" + own + "\n/exit\n");
  // Every copy made while the old program held its file is gone again.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    names.push_back(FromFsPath(entry.path().filename()));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"updater.exe", "updater.exe.args", "updater.new.exe"}));
}

TEST(CommandLineModes, UpdateGivesUpOnATargetHeldThroughoutAndStartsNothing) {
  TTempDir dir;
  const std::string own = dir.WriteFile("updater.new.exe", test::ReadFileBytes(ProbePath()));
  MakeExecutable(own);
  const std::string target = dir.WriteFile("updater.exe", "old version");
  {
    // Held for longer than the whole retry budget, so no attempt can succeed. The inner block
    // frees the file before the test reads it.
    const TFileStream holder(target, TFileMode::ReadWriteExclusive);
    EXPECT_TRUE(RunCommandLineMode(Context({own, "/update", target, "/exit"})));
  }
  EXPECT_EQ(test::ReadFileBytes(target), "old version");
  EXPECT_FALSE(FileExists(target + ".args"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    ++entries;
  EXPECT_EQ(entries, 2u);  // no copy is left behind
}

TEST(CommandLineModes, UpdateWithoutATargetStartsNothing) {
  TTempDir dir;
  // The mode counts as handled although there is no target, and it must not create one.
  EXPECT_TRUE(RunCommandLineMode(Context({ProbePath(), "/update", dir.File("missing.exe")})));
  EXPECT_FALSE(FileExists(dir.File("missing.exe")));
}

TEST(CommandLineModes, CleanRemovesTheStoredState) {
  test::TRegistrySandbox sandbox;
  TUpdaterOptions options(RegRoot::CurrentUser, sandbox.Base());
  options.Uid = "game";
  options.SetHomeDir("C:\\Game");
  TCommandLineContext context = Context({"self", "/clean"});
  // The context only points to the options, so they have to outlive the call.
  context.Options = &options;
  EXPECT_TRUE(RunCommandLineMode(context));
  std::vector<std::string> names;
  // False because the settings key itself is gone, not merely emptied.
  EXPECT_FALSE(EnumRegValueNames(RegRoot::CurrentUser, options.SettingsKey(), names));
}

}  // namespace
}  // namespace quor
