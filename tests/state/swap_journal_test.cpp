#include "state/swap_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config/registry.h"
#include "config/updater_options.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"
#include "state/installation_state.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

// A list that gives `names`.
void Give(TPatchMap& list, std::initializer_list<std::string> names) {
  for (const std::string& name : names) {
    TPatchItem item;
    item.Original.FileName = name;
    list.Put(std::move(item));
  }
}

// A killed swap of data\a.dat: the old file moved aside, the new one unpacked, its
// archive still there; the journal as the killed run left it.
class SwapJournal : public ::testing::Test {
 protected:
  SwapJournal() {
    options.Uid = "game";
    Give(list, {"data\\a.dat", "readme.txt"});
  }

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
  void Recover(bool last = true) const {
    TInstallationState(options).Journal()->Recover(Home(), list, last);
  }
  std::string Home() const { return FromFsPath(dir.Path()) + kPathDelim; }
  bool Exists(const std::string& name) const { return FileExists(dir.File(name)); }
  std::string Content(const std::string& name) const { return test::ReadFileBytes(dir.File(name)); }

  test::TRegistrySandbox sandbox;
  test::TTempDir dir;
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
  TPatchMap list;
};

TEST_F(SwapJournal, AKilledSwapIsPutRightAndForgotten) {
  const std::string kCached = "$QUORUPDATER.CACHE\\game\\data\\a.dat.lzma";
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
    if (c.keep_archive) {
      dir.WriteFile("$QUORUPDATER.CACHE/game/data/a.dat.lzma", "archive");
      swap.Archive = kCached;
    }
    TInstallationState(options).Journal()->Begin(swap);  // and the run is killed
    Recover();
    EXPECT_EQ(Content("data/a.dat"), c.new_file_in_place ? "new" : "old");
    EXPECT_FALSE(Exists("data/a.quorbak"));
    EXPECT_FALSE(Exists("data/a.quornew"));
    EXPECT_EQ(
        Exists(c.keep_archive ? "$QUORUPDATER.CACHE/game/data/a.dat.lzma" : "data/a.dat.lzma"),
        c.keep_archive);
    EXPECT_EQ(StoredJournal(), "");
    std::filesystem::remove_all(dir.Path() / "data");
    std::filesystem::remove_all(dir.Path() / "$QUORUPDATER.CACHE");
  }
}

// The names a swap of a listed file gives, with their variants when a listed file bears
// one of them, and a delta as the archive: all put right.
TEST_F(SwapJournal, TheUpdatersOwnNamesAndTheirVariantsArePutRight) {
  Give(list, {"data\\a.quorbak", "data\\a.dat.lzma"});
  dir.WriteFile("data/a.dat", "new");
  dir.WriteFile("data/a.quorbak~1", "old");
  dir.WriteFile("data/a.quornew", "new");
  dir.WriteFile("data/a.dat.lzma~1", "archive");
  dir.WriteFile("data/a.dat.0000ABCD.delta", "delta");
  StoreJournal("data\\a.dat|data\\a.quorbak~1|data\\a.quornew|data\\a.dat.0000ABCD.delta|0\n");
  Recover();
  EXPECT_FALSE(Exists("data/a.quorbak~1"));
  EXPECT_FALSE(Exists("data/a.quornew"));
  EXPECT_FALSE(Exists("data/a.dat.0000ABCD.delta"));
  EXPECT_EQ(Content("data/a.dat.lzma~1"), "archive");
  StoreJournal("data\\a.dat|data\\a.quorbak~1|data\\a.quornew|data\\a.dat.lzma~1|0\n");
  Recover();
  EXPECT_FALSE(Exists("data/a.dat.lzma~1"));
  EXPECT_EQ(Content("data/a.dat"), "new");
}

// The journal is outside input: a line that reads, but names what no killed swap of a
// listed file leaves, is never acted on. Every case plants the names it names.
TEST_F(SwapJournal, LinesNamingWhatNoSwapOfAListedFileLeavesAreNeverActedOn) {
  Give(list, {"data\\b.quorbak"});
  const char* const kCases[] = {
      // another file's names, or none of the updater's
      "data\\a.dat|data\\notes.txt|data\\a.quornew|data\\a.dat.lzma|0",
      "data\\a.dat|data\\a.quorbak|data\\notes.txt|data\\a.dat.lzma|0",
      "data\\a.dat|data\\a.quorbak|data\\a.quornew|data\\notes.txt|0",
      "data\\a.dat|data\\a.quorbak|data\\a.quornew|readme.txt.lzma|0",
      "data\\a.dat|data\\b.quorbak|data\\a.quornew|data\\a.dat.lzma|0",
      // a listed file in the backup's place
      "data\\b.dat|data\\b.quorbak|data\\b.quornew|data\\b.dat.lzma|0",
      // the target spelt otherwise than the list spells it
      "DATA\\A.DAT|DATA\\A.quorbak|DATA\\A.quornew|DATA\\A.DAT.lzma|0",
      // variants no run makes
      "data\\a.dat|data\\a.quorbak~0|data\\a.quornew|data\\a.dat.lzma|0",
      "data\\a.dat|data\\a.quorbak~01|data\\a.quornew|data\\a.dat.lzma|0",
      "data\\a.dat|data\\a.quorbak~9|data\\a.quornew|data\\a.dat.lzma|0",
      "data\\a.dat|data\\a.quorbak|data\\a.quornew|data\\a.dat.abcd0000.delta|0",
      // an archive kept that is not in the cache, one in another folder
      "data\\a.dat|data\\a.quorbak|data\\a.quornew|data\\a.dat.lzma|1",
      "data\\a.dat|data\\a.quorbak|data\\a.quornew|$QUORUPDATER.CACHE\\..\\a.dat.lzma|0",
      "data\\a.dat|data\\a.quorbak|data\\a.quornew|other\\data\\a.dat.lzma|0",
  };
  for (const char* line : kCases) {
    SCOPED_TRACE(line);
    // The backup, the unpacked file and the archive are there, the file itself is not: a
    // line acted on would move or delete one of them.
    std::vector<std::string> planted;
    const std::vector<std::string> fields = SplitText('|', line);
    for (size_t field = 2; field <= 4; ++field) {
      const std::string& name = fields[field];
      if (name.find("..") != std::string::npos) continue;
      std::string path = name;
      for (char& c : path) c = c == '\\' ? '/' : c;
      dir.WriteFile(path, "kept: " + name);
      planted.push_back(path);
    }
    StoreJournal(std::string(line) + "\n");
    Recover();
    for (const std::string& path : planted) {
      SCOPED_TRACE(path);
      EXPECT_TRUE(Exists(path));
    }
    EXPECT_FALSE(Exists("data/a.dat"));
    EXPECT_EQ(StoredJournal(), "");
    std::filesystem::remove_all(dir.Path() / "data");
    std::filesystem::remove_all(dir.Path() / "DATA");
    std::filesystem::remove_all(dir.Path() / "other");
  }
}

// A line for a file the stored list does not give (one new in the list the killed run had)
// waits for the run's own list: put right when that list gives the file, dropped unread
// when it does not.
TEST_F(SwapJournal, ASwapOfAFileTheStoredListDoesNotGiveWaitsForTheRunsList) {
  const std::string line = "new.dat|new.quorbak|new.quornew|new.dat.lzma|0\n";
  dir.WriteFile("new.quorbak", "old");
  StoreJournal(line);
  Recover(false);
  EXPECT_EQ(Content("new.quorbak"), "old");
  EXPECT_EQ(StoredJournal(), line);
  Give(list, {"new.dat"});
  Recover();
  EXPECT_EQ(Content("new.dat"), "old");
  EXPECT_EQ(StoredJournal(), "");

  list.ClearAndFreeValues();
  Give(list, {"data\\a.dat"});
  dir.WriteFile("gone.quorbak", "old");
  StoreJournal("gone.dat|gone.quorbak|gone.quornew|gone.dat.lzma|0\n");
  Recover(false);
  Recover();
  EXPECT_EQ(Content("gone.quorbak"), "old");
  EXPECT_FALSE(Exists("gone.dat"));
  EXPECT_EQ(StoredJournal(), "");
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
  for (size_t i = 0; i <= TSwapJournal::kMaxLines; ++i) Give(list, {"f" + std::to_string(i)});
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
    std::vector<std::string> lines = SplitText('\n', StoredJournal());
    for (size_t i = 1; i < lines.size(); ++i) {  // element 0 of a split is the whole text
      if (!lines[i].empty()) targets.push_back(lines[i].substr(0, lines[i].find('|')));
    }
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

// A write notes as many coming swaps whatever the number under way, so that how often the
// journal is written (each write a step a kill can hit) does not hang on how far the
// unpackings behind the loop have got.
TEST_F(SwapJournal, AWriteNotesAsManyComingSwapsWhateverIsUnderWay) {
  std::vector<TSwapNames> coming;
  for (size_t i = 0; i < TSwapJournal::kLinesAWrite + 8; ++i)
    coming.push_back(SwapOf("next" + std::to_string(i), "next" + std::to_string(i)));
  const auto lines = [&] { return SplitText('\n', StoredJournal()).size() - 2; };
  for (const size_t under_way : {0u, 1u, 4u}) {
    SCOPED_TRACE(under_way);
    TSwapJournal journal(options.StateKey());
    for (size_t i = 0; i < under_way; ++i) {
      const std::string name = "busy" + std::to_string(i);
      journal.Begin(SwapOf(name, name));
    }
    journal.Begin(SwapOf("now", "now"), [&] { return coming; });
    EXPECT_EQ(lines(), under_way + 1 + TSwapJournal::kLinesAWrite);
  }
}

}  // namespace
}  // namespace quor
