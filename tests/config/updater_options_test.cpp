#include "config/updater_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "config/home_marker.h"
#include "config/stored_date.h"
#include "shell/file_utils.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

constexpr RegRoot kRoot = RegRoot::CurrentUser;

// Milliseconds are always 0. An impossible date fails the calling test but does not stop it.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDateTime({year, month, day, hour, minute, second, 0}, value));
  return value;
}

class UpdaterOptions : public ::testing::Test {
 protected:
  test::TRegistrySandbox sandbox;
  test::TTempDir dir;

  std::unique_ptr<TUpdaterOptions> Make(const std::string& uid = "game-1") {
    auto options = std::make_unique<TUpdaterOptions>(kRoot, sandbox.Base());
    options->Uid = uid;
    return options;
  }
  std::string Stored(const std::string& name, const std::string& uid = "game-1") {
    std::string text;
    ReadRegString(kRoot, sandbox.Base() + uid + "\\" + name, text);
    return text;
  }
  void Store(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteRegString(kRoot, sandbox.Base() + "game-1\\" + name, text));
  }
  std::string ExecutableIn(const std::string& folder) {
    return folder + kPathDelim + "Updater.exe";
  }
};

TEST_F(UpdaterOptions, FirstRunStoresTheProgramFolderAsHome) {
  auto options = Make();
  const std::string folder = FromFsPath(dir.Path());
  ApplyHomeDirRule(*options, ExecutableIn(folder));
  EXPECT_EQ(options->HomeDir(), folder + kPathDelim);
  EXPECT_EQ(Stored("HomeDir"), folder + kPathDelim);
  // No date is stored yet, so it reads as 0, and a last full check of 0 makes the check due at
  // once.
  EXPECT_EQ(options->LastUpdate(), 0);
  EXPECT_TRUE(options->IsFullCheckDue());
  EXPECT_EQ(options->SettingsKey(), sandbox.Base() + "game-1");
}

TEST_F(UpdaterOptions, NothingIsStoredWithoutAnInstallationId) {
  auto options = Make("");
  ApplyHomeDirRule(*options, ExecutableIn(FromFsPath(dir.Path())));
  options->SetLastUpdate(At(2020, 1, 1));
  options->SetLastFullCheck(At(2020, 1, 2));
  EXPECT_FALSE(options->HomeDir().empty());
  std::vector<std::string> names;
  EXPECT_FALSE(
      EnumRegValueNames(kRoot, sandbox.Base().substr(0, sandbox.Base().size() - 1), names));
}

TEST_F(UpdaterOptions, RestoreHomeDirKeepsAnExistingStoredFolderExactly) {
  std::filesystem::create_directories(dir.Path() / "client");
  const std::string stored = FromFsPath(dir.Path() / "client");  // no trailing separator
  const std::string program_folder = FromFsPath(dir.Path());
  struct Case {
    bool restore;
    std::string stored_home;
    std::string expected;
  };
  const Case cases[] = {
      {true, stored, stored},
      {false, stored, program_folder + kPathDelim},
      {true, stored + "-gone", program_folder + kPathDelim},
  };
  // The client folder is one this installation made its home.
  ASSERT_TRUE(THomeMarker::Note(stored, Make()->SettingsKey(), std::nullopt));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored_home + (c.restore ? " restore" : ""));
    Store("HomeDir", c.stored_home);
    auto options = Make();
    if (c.restore) options->Flags |= TOptions::kFlagRestoreHomeDir;
    ApplyHomeDirRule(*options, ExecutableIn(program_folder));
    EXPECT_EQ(options->HomeDir(), c.expected);
  }
}

// The stored home folder is outside input (the user's unelevated programs can change it):
// it is the home only when this installation made it its home, and its marker there says
// so; otherwise the program's own folder is, as without restore_homedir.
TEST_F(UpdaterOptions, AStoredHomeCountsOnlyWhereThisInstallationMadeItItsHome) {
  const std::string program_folder = FromFsPath(dir.Path() / "program");
  const std::string victim = FromFsPath(dir.Path() / "victim");
  std::filesystem::create_directories(dir.Path() / "program");
  std::filesystem::create_directories(dir.Path() / "victim");
  const std::string key = Make()->SettingsKey();
  const struct {
    const char* name;
    std::string stored;
    std::function<void()> plant;  // what lies there besides
    bool restored;
  } kCases[] = {
      {"a folder with no marker", victim, [] {}, false},
      {"a folder another installation made its home", victim,
       [&] { THomeMarker::Note(victim, key + "-other", std::nullopt); }, false},
      {"a folder holding a copy of another folder's marker", victim,
       [&] {
         test::TTempDir other;
         THomeMarker::Note(FromFsPath(other.Path()), key, std::nullopt);
         std::filesystem::copy_file(other.Path() / kHomeMarkerName,
                                    dir.Path() / "victim" / kHomeMarkerName);
       },
       false},
      {"a relative path", "victim", [&] { THomeMarker::Note(victim, key, std::nullopt); }, false},
      {"a path that goes up", program_folder + kPathDelim + ".." + kPathDelim + "victim",
       [&] { THomeMarker::Note(victim, key, std::nullopt); }, false},
      {"the root", FromFsPath(dir.Path().root_path()), [] {}, false},
      {"this installation's home", victim, [&] { THomeMarker::Note(victim, key, std::nullopt); },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir.Path() / "victim" / kHomeMarkerName);
    std::filesystem::remove(dir.Path() / "program" / kHomeMarkerName);
    c.plant();
    Store("HomeDir", c.stored);
    auto options = Make();
    options->Flags |= TOptions::kFlagRestoreHomeDir;
    ApplyHomeDirRule(*options, ExecutableIn(program_folder));
    EXPECT_EQ(options->HomeDir(), c.restored ? c.stored : program_folder + kPathDelim);
    // The program's folder is then noted as this installation's home, so that it is come
    // back to from elsewhere.
    if (!c.restored) {
      EXPECT_TRUE(THomeMarker::Read(program_folder).Names(key));
    }
  }
}

TEST_F(UpdaterOptions, AHomeMadeFromTheProgramsFolderIsComeBackToFromElsewhere) {
  const std::string home = FromFsPath(dir.Path() / "game");
  std::filesystem::create_directories(dir.Path() / "game");
  std::filesystem::create_directories(dir.Path() / "desktop");
  auto first = Make();
  first->Flags |= TOptions::kFlagRestoreHomeDir;
  ApplyHomeDirRule(*first, ExecutableIn(home));
  EXPECT_EQ(first->HomeDir(), home + kPathDelim);
  auto moved = Make();
  moved->Flags |= TOptions::kFlagRestoreHomeDir;
  ApplyHomeDirRule(*moved, ExecutableIn(FromFsPath(dir.Path() / "desktop")));
  EXPECT_EQ(moved->HomeDir(), home + kPathDelim);
  // Without restore_homedir nothing is noted in the folder.
  auto plain = Make("game-2");
  ApplyHomeDirRule(*plain, ExecutableIn(FromFsPath(dir.Path() / "desktop")));
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "desktop" / kHomeMarkerName));
}

TEST_F(UpdaterOptions, SetHomeDirComparesTheTextAsPassed) {
  auto options = Make();
  options->SetHomeDir("C:\\Game");
  EXPECT_EQ(options->HomeDir(), std::string("C:\\Game") + kPathDelim);
  // A marker put in behind the object's back: if it is still there after the next call, nothing
  // was written.
  Store("HomeDir", "edited");
  options->SetHomeDir("C:\\Game");  // differs from "C:\Game\" as passed: written again
  EXPECT_EQ(Stored("HomeDir"), std::string("C:\\Game") + kPathDelim);
  Store("HomeDir", "edited");
  options->SetHomeDir(options->HomeDir());  // the same text: nothing written
  EXPECT_EQ(Stored("HomeDir"), "edited");
}

TEST_F(UpdaterOptions, RecordsBelongToTheFolderTheyWereMadeFor) {
  // State stored before the records' folder was: that of the stored home folder.
  Store("HomeDir", "C:\\Game\\");
  // Nothing has stored a records folder so far, so LoadState falls back to the stored home folder.
  auto options = Make();
  options->LoadState();
  EXPECT_EQ(options->RecordsHome(), "C:\\Game\\");
  // A run on another folder for this process only stores nothing of it.
  options->SetHomeDirForThisRun("D:\\Elsewhere");
  EXPECT_EQ(options->HomeDir(), std::string("D:\\Elsewhere") + kPathDelim);
  EXPECT_EQ(Stored("HomeDir"), "C:\\Game\\");
  // Unlike the home folder of this run, the records folder is stored, so after a reload the two
  // differ.
  options->SetRecordsHome(options->HomeDir());
  auto reloaded = Make();
  reloaded->LoadState();
  EXPECT_EQ(reloaded->HomeDir(), "C:\\Game\\");
  EXPECT_EQ(reloaded->RecordsHome(), std::string("D:\\Elsewhere") + kPathDelim);
}

TEST_F(UpdaterOptions, DatesAreStoredAsTextAndReadBackToTheSecond) {
  auto options = Make();
  options->SetLastUpdate(At(2010, 3, 7, 18, 5, 9));
  options->SetLastFullCheck(At(2010, 3, 7));
  // Day, month and year, then the time. The second date lies at midnight and is stored without a
  // time.
  EXPECT_EQ(Stored("LastUpdate"), "07.03.2010 18:05:09");
  EXPECT_EQ(Stored("LastFullCheck"), "07.03.2010");

  auto reloaded = Make();
  reloaded->LoadState();
  EXPECT_DOUBLE_EQ(reloaded->LastUpdate(), At(2010, 3, 7, 18, 5, 9));
  EXPECT_DOUBLE_EQ(reloaded->LastFullCheck(), At(2010, 3, 7));
}

TEST_F(UpdaterOptions, DatesWithinAMillisecondAreNotStoredAgain) {
  auto options = Make();
  const TDateTime when = At(2021, 5, 6, 7, 8, 9);
  options->SetLastUpdate(when);
  Store("LastUpdate", "01.01.2001");
  // Dates count in days and a day has 86400000 milliseconds, so this is 0.4 ms later and too close
  // to be stored again. The next step of 1.5 ms is far enough, yet gives the same text as the
  // original date, since the stored form ends at seconds.
  options->SetLastUpdate(when + 0.4 / 86400000.0);
  EXPECT_EQ(Stored("LastUpdate"), "01.01.2001");
  options->SetLastUpdate(when + 1.5 / 86400000.0);
  EXPECT_EQ(Stored("LastUpdate"), "06.05.2021 07:08:09");
}

TEST_F(UpdaterOptions, UnreadableStoredDateStopsLoadingWithItsText) {
  std::filesystem::create_directories(dir.Path() / "client");
  ASSERT_TRUE(THomeMarker::Note(FromFsPath(dir.Path() / "client"), Make()->SettingsKey(), ""));
  Store("HomeDir", FromFsPath(dir.Path() / "client"));
  Store("LastUpdate", "2010-03-07");
  Store("LastFullCheck", "07.03.2010");
  auto options = Make();
  options->Flags |= TOptions::kFlagRestoreHomeDir;
  try {
    ApplyHomeDirRule(*options, ExecutableIn(FromFsPath(dir.Path())));
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "'2010-03-07' is not a valid date and time");
  }
  EXPECT_EQ(options->HomeDir(), FromFsPath(dir.Path() / "client"));  // read before the fault
  EXPECT_EQ(options->LastFullCheck(), 0);                            // after it: not read
}

TEST_F(UpdaterOptions, FullCheckFallsDueAfterWholeDays) {
  auto options = Make();
  options->FullCheckDays = 1;
  const TDateTime hour = 1.0 / 24;
  struct Case {
    int32_t days;
    TDateTime last;
    bool due;
  };
  const TDateTime now = NowLocal();
  const Case cases[] = {
      {1, now - 23 * hour, false},
      {1, now - 24 * hour - hour / 60, true},
      {1, 0, true},
      {3, now + 3.1, true},
      {0, 0, false},
      {-2, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    options->FullCheckDays = c.days;
    options->SetLastFullCheck(c.last);
    EXPECT_EQ(options->IsFullCheckDue(), c.due);
  }
}

TEST_F(UpdaterOptions, CheckMasksMatchWholeRelativeNames) {
  auto options = Make();
  TMemoryStream document(
      "<options><hard_check><mask>system\\*.*</mask></hard_check>"
      "<soft_check><mask>*.ini</mask><mask>maps\\?.map</mask></soft_check></options>");
  options->LoadFromStream(document, TOptionsSource::Local);
  EXPECT_TRUE(options->IsHardChecked("system\\sub\\a.dll"));
  EXPECT_FALSE(options->IsHardChecked("systemfile.dat"));
  // The mask *.ini also covers names inside folders, and case is ignored.
  EXPECT_TRUE(options->IsSoftChecked("SYSTEM\\L.INI"));
  EXPECT_TRUE(options->IsSoftChecked("maps\\x.map"));
  // A ? stands for exactly one character, so x fits and xy does not.
  EXPECT_FALSE(options->IsSoftChecked("maps\\xy.map"));
  auto empty = Make();
  // With an empty list no name matches.
  EXPECT_FALSE(empty->IsHardChecked("anything"));
}

TEST_F(UpdaterOptions, ClearStateRemovesThePatchListAndTheSettingsKey) {
  auto options = Make();
  options->SetHomeDir("C:\\Game");
  ASSERT_TRUE(
      WriteRegString(kRoot, options->SettingsKey() + "\\PatchList\\1", "archive|a|0|0|0|0"));
  // The records of partial archives go too.
  ASSERT_TRUE(WriteRegStrings(kRoot, options->SettingsKey() + "\\Partial",
                              {{"a.lzma.part", "20000|00000000|00000000"}}));
  options->ClearState();
  std::vector<std::string> names;
  EXPECT_FALSE(EnumRegValueNames(kRoot, options->SettingsKey(), names));
  EXPECT_EQ(options->HomeDir(), std::string("C:\\Game") + kPathDelim);  // memory unchanged

  options->SetHomeDir("D:\\Other");
  ASSERT_TRUE(
      WriteRegString(kRoot, options->SettingsKey() + "\\PatchList\\1", "archive|a|0|0|0|0"));
  ASSERT_TRUE(WriteRegString(kRoot, options->SettingsKey() + "\\Extra\\v", "hand-made"));
  options->ClearState();
  EXPECT_FALSE(EnumRegValueNames(kRoot, options->SettingsKey() + "\\PatchList", names));
  EXPECT_TRUE(EnumRegValueNames(kRoot, options->SettingsKey(), names));
}

TEST(StoredDateFormat, ReadsTheWrittenFormAndRefusesOthers) {
  struct Good {
    const char* text;
    TDateTimeParts parts;
  };
  const Good good[] = {
      {"07.03.2010", {2010, 3, 7, 0, 0, 0, 0}},
      {"07.03.2010 18:05:09", {2010, 3, 7, 18, 5, 9, 0}},
      {"7.3.2010 8:05", {2010, 3, 7, 8, 5, 0, 0}},
      {" 29.02.2024 23:59:59 ", {2024, 2, 29, 23, 59, 59, 0}},
  };
  for (const Good& g : good) {
    SCOPED_TRACE(g.text);
    TDateTime expected = 0;
    ASSERT_TRUE(TryEncodeDateTime(g.parts, expected));
    EXPECT_DOUBLE_EQ(StoredDateFormat.Parse(g.text), expected);
  }
  const char* bad[] = {"",
                       "2010-03-07",
                       "07/03/2010",
                       "32.01.2010",
                       "29.02.2023",
                       "07.03.2010 25:00",
                       "07.03.2010 10",
                       "07.03.2010x",
                       "07.03.2010 1:2:3:4"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_THROW(StoredDateFormat.Parse(text), std::runtime_error);
  }
}

TEST(StoredDateFormat, WritesTimeOnlyWhenNotMidnight) {
  TDateTime value = 0;
  // 400 milliseconds past midnight still counts as midnight, because the text has no place for
  // less than a second.
  ASSERT_TRUE(TryEncodeDateTime({2010, 3, 7, 0, 0, 0, 400}, value));
  EXPECT_EQ(StoredDateFormat.Format(value), "07.03.2010");
  // One second is enough to bring in the time. The year is padded to four digits, so 987 becomes
  // 0987.
  ASSERT_TRUE(TryEncodeDateTime({987, 12, 1, 0, 0, 1, 0}, value));
  EXPECT_EQ(StoredDateFormat.Format(value), "01.12.0987 00:00:01");
}

}  // namespace
}  // namespace quor
