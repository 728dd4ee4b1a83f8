#include "state/swap_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "config/registry.h"
#include "config/updater_options.h"
#include "shell/file_utils.h"
#include "state/installation_state.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

// A killed swap of data\a.dat: the old file moved aside, the new one unpacked, its
// archive still there; the journal as the killed run left it.
class SwapJournal : public ::testing::Test {
 protected:
  SwapJournal() { options.Uid = "game"; }

  static constexpr const char* kLine =
      "data\\a.dat|data\\a.quorbak|data\\a.quornew|data\\a.dat.lzma";
  const TSwapNames kSwap{"data\\a.dat", "data\\a.quorbak", "data\\a.quornew", "data\\a.dat.lzma"};

  void PlantSwap(bool new_file_in_place) const {
    dir.WriteFile("data/a.quorbak", "old");
    dir.WriteFile("data/a.quornew", "new");
    dir.WriteFile("data/a.dat.lzma", "archive");
    if (new_file_in_place) dir.WriteFile("data/a.dat", "new");
  }
  void StoreJournal(const std::string& text) const {
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\Swaps", text));
  }
  std::string StoredJournal() const {
    std::string text = "missing";
    ReadRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\Swaps", text);
    return text;
  }
  void Recover() const { TInstallationState(options).Journal()->Recover(Home()); }
  std::string Home() const { return FromFsPath(dir.Path()) + kPathDelim; }
  bool Exists(const std::string& name) const { return FileExists(dir.File(name)); }
  std::string Content(const std::string& name) const { return test::ReadFileBytes(dir.File(name)); }

  test::TRegistrySandbox sandbox;
  test::TTempDir dir;
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
};

TEST_F(SwapJournal, AKilledSwapIsPutRightAndForgotten) {
  const struct {
    const char* name;
    bool new_file_in_place;
    bool keep_archive;
  } kCases[] = {
      {"killed before the new file was in place", false, false},
      {"killed after it", true, false},
      {"with the archive kept in the cache", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PlantSwap(c.new_file_in_place);
    TSwapNames swap = kSwap;
    swap.KeepArchive = c.keep_archive;
    TInstallationState(options).Journal()->Begin(swap);  // and the run is killed
    Recover();
    EXPECT_EQ(Content("data/a.dat"), c.new_file_in_place ? "new" : "old");
    EXPECT_FALSE(Exists("data/a.quorbak"));
    EXPECT_FALSE(Exists("data/a.quornew"));
    EXPECT_EQ(Exists("data/a.dat.lzma"), c.keep_archive);
    EXPECT_EQ(StoredJournal(), "");
    std::filesystem::remove_all(dir.Path() / "data");
  }
}

// The journal is outside input: only a line as this updater writes it is acted on.
TEST_F(SwapJournal, LinesThatDoNotReadAreNeverActedOn) {
  const std::string kCases[] = {
      kLine,                           // no flag
      std::string(kLine) + "|0|more",  // a field too many
      std::string(kLine) + "|",        // an empty flag
      std::string(kLine) + "|x",       // a flag that is neither 0 nor 1
      "..\\a.dat|data\\a.quorbak|data\\a.quornew|data\\a.dat.lzma|0",
      "data\\a.dat|C:\\a.quorbak|data\\a.quornew|data\\a.dat.lzma|0",
      "data\\a.dat|data\\a.quorbak|/data/a.quornew|data\\a.dat.lzma|0",
      "data\\a.dat|data\\a.quorbak|data\\a.quornew|data\\..\\..\\a.dat.lzma|0",
  };
  PlantSwap(false);
  for (const std::string& line : kCases) {
    SCOPED_TRACE(line);
    StoreJournal(line + "\n");
    Recover();
    EXPECT_FALSE(Exists("data/a.dat"));
    EXPECT_EQ(Content("data/a.quorbak"), "old");
    EXPECT_EQ(Content("data/a.quornew"), "new");
    EXPECT_EQ(Content("data/a.dat.lzma"), "archive");
    EXPECT_EQ(StoredJournal(), "");
  }
}

// No run has more swaps under way than a few: a journal far longer is not this updater's,
// and none of it is acted on.
TEST_F(SwapJournal, AJournalLongerThanAnyRunWritesIsDropped) {
  for (const size_t lines : {TSwapJournal::kMaxLines, TSwapJournal::kMaxLines + 1}) {
    SCOPED_TRACE(lines);
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
      const std::string name = "f" + std::to_string(i);
      dir.WriteFile(name, "in place");
      dir.WriteFile(name + ".lzma", "archive");
      text += name + "|" + name + ".quorbak|" + name + ".quornew|" + name + ".lzma|0\n";
    }
    StoreJournal(text);
    Recover();
    size_t archives_left = 0;
    for (size_t i = 0; i < lines; ++i) archives_left += Exists("f" + std::to_string(i) + ".lzma");
    EXPECT_EQ(archives_left, lines > TSwapJournal::kMaxLines ? lines : 0);
    EXPECT_EQ(StoredJournal(), "");
  }
}

TSwapNames SwapOf(const std::string& name, const std::string& swap_name) {
  return {name + ".dat", swap_name + ".quorbak", swap_name + ".quornew", name + ".dat.lzma"};
}

// One write notes the swap that begins and the ones coming, so that theirs need none; a
// swap coming that shares a backup or new name with one noted is left for a write of its
// own; a swap that ended is forgotten at the next write. Whatever the journal noted at a
// kill, no two of its lines share a name.
TEST_F(SwapJournal, OneWriteNotesTheSwapsComingButNeverTwoSharingAName) {
  TSwapJournal journal(options.StateKey());
  const TSwapNames a = SwapOf("a", "a"), b = SwapOf("b", "b"), c = SwapOf("c", "c");
  // "game.exe" and "game.ini" share their swap names.
  const TSwapNames exe = SwapOf("game.exe", "game"), ini = SwapOf("game.ini", "game");
  const auto coming = [](std::vector<TSwapNames> swaps) { return [swaps] { return swaps; }; };
  const auto noted = [&] {
    std::vector<std::string> targets;
    for (const TSwapNames& swap : TSwapJournal::Parse(StoredJournal()))
      targets.push_back(swap.Target);
    std::sort(targets.begin(), targets.end());
    return targets;
  };
  journal.Begin(a, coming({b, exe, ini, c}));
  EXPECT_EQ(journal.Writes(), 1u);
  EXPECT_EQ(noted(), (std::vector<std::string>{"a.dat", "b.dat", "c.dat", "game.exe.dat"}));
  journal.End(a.Target);
  for (const TSwapNames& swap : {b, exe, c}) {
    journal.Begin(swap, coming({ini}));
    journal.End(swap.Target);
  }
  EXPECT_EQ(journal.Writes(), 1u) << "each was noted already";
  journal.Begin(ini, coming({}));
  EXPECT_EQ(journal.Writes(), 2u);
  // The ended swaps are gone with that write: only the one under way is noted.
  EXPECT_EQ(noted(), std::vector<std::string>{"game.ini.dat"});
  journal.End(ini.Target);
  journal.Settle();
  EXPECT_EQ(StoredJournal(), "");
  EXPECT_EQ(journal.Writes(), 3u);
  journal.Settle();
  EXPECT_EQ(journal.Writes(), 3u) << "nothing changed";
}

}  // namespace
}  // namespace quor
