/*
 * Checks what an installation keeps in the registry: the patch list cache, the vouching that lets
 * a stored list count, and the rule that nothing is kept without a uid. The cache tests go out
 * through SavePatchListCache and back through LoadPatchListCache, or plant raw text in the key to
 * see what loading makes of it. Vouching ties the registry to a marker in the home folder, so that
 * test needs temporary folders too. Each test has a registry sandbox of its own; where a uid is
 * used, it is set before any key is asked for, because the settings key depends on it.
 */
#include "state/installation_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/home_marker.h"
#include "config/registry.h"
#include "config/updater_options.h"
#include "shell/file_utils.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {

// Only the archive's checksum goes into the item itself; the other arguments describe the original
// file. StrongHash, Size and Deltas keep their defaults, and tests that need them set them
// afterwards.
TPatchItem MakeItem(const std::string& name, uint32_t archive_checksum, uint32_t checksum,
                    int64_t size, int32_t date) {
  TPatchItem item;
  item.Checksum = archive_checksum;
  item.Original = {name, checksum, size, date};
  return item;
}

// The patch list cache of one installation, reached through its state.
class PatchListCache : public testing::Test {
 protected:
  PatchListCache() { options_.Uid = "game"; }

  std::string CacheKey() const { return options_.SettingsKey() + "\\PatchList\\"; }
  void WriteValue(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, CacheKey() + name, text));
  }
  std::string Stored(const std::string& name) const {
    std::string text;
    EXPECT_TRUE(ReadRegString(RegRoot::CurrentUser, CacheKey() + name, text)) << name;
    return text;
  }
  // The result of the enumeration is ignored, so a missing key and an empty one both give an empty
  // list. The sort makes the list comparable, and goes by text: "10" comes before "2".
  std::vector<std::string> ValueNames() const {
    std::vector<std::string> names;
    EnumRegValueNames(RegRoot::CurrentUser, options_.SettingsKey() + "\\PatchList", names);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Each call builds its own state, so a Load can only return what the registry holds, not what an
  // earlier object still had in memory.
  void Save(const TPatchMap& map) const { TInstallationState(options_).SavePatchListCache(map); }
  void Load(TPatchMap& map) const { TInstallationState(options_).LoadPatchListCache(map); }

  // Must stay above options_, which is initialised from sandbox_.Base(): members are built in the
  // order they are declared.
  test::TRegistrySandbox sandbox_;
  TUpdaterOptions options_{RegRoot::CurrentUser, sandbox_.Base()};
};

TEST_F(PatchListCache, SavedMapLoadsBackWithTheSameKeysAndFields) {
  TPatchMap saved;
  // Enough items to make the map grow, so the walk order differs from insertion order.
  for (uint32_t i = 0; i < 12; ++i)
    saved.Put(MakeItem("data\\file" + std::to_string(i), i, i * 7, i, static_cast<int32_t>(i)));
  saved.Put(MakeItem("all ones.dat", 0xFFFFFFFFu, 0xFFFFFFFFu, 1, -1));
  // 4294967296 is 2^32, the first size that 32 bits cannot hold; the dates on this line and the
  // next are the two ends of int32_t.
  saved.Put(MakeItem("big.pak", 0x80000000u, 0x7FFFFFFFu, 4294967296, INT32_MAX));
  saved.Put(MakeItem("bigger.pak", 1, 2, 1099511627776 + 5, INT32_MIN));
  saved.Put(MakeItem("largest.pak", 1, 2, INT64_MAX, 0));
  const std::string cyrillic = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\\xD1\x84.dat";
  saved.Put(MakeItem(cyrillic, 3, 4, 5, 6));
  auto hashed = MakeItem("hashed.dat", 7, 8, 9, 10);
  hashed.StrongHash = HashBytes("hashed");
  saved.Put(std::move(hashed));
  auto deltas = MakeItem("deltas.dat", 11, 12, 13, 14);
  deltas.StrongHash = HashBytes("deltas");
  deltas.Size = 700;
  deltas.Deltas = {{0xFFFFFFFFu, 1, 2}, {0, INT64_MAX, 0xABCDEF01u}};
  saved.Put(std::move(deltas));
  auto sized = MakeItem("sized.dat", 15, 16, 17, 18);
  sized.Size = 5;
  saved.Put(std::move(sized));
  auto unhashed = MakeItem("unhashed.dat", 19, 20, 21, 22);
  unhashed.Deltas = {{3, 4, 5}};
  saved.Put(std::move(unhashed));

  Save(saved);
  TPatchMap loaded;
  Load(loaded);

  // The loop below walks the saved items only, so an extra item in the loaded map would show up
  // nowhere but in this count.
  ASSERT_EQ(loaded.Count(), saved.Count());
  for (auto it = saved.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
    SCOPED_TRACE(it.Key());
    const TPatchItem* back = loaded.GetValue(it.Key());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(*back, *item);
  }
}

TEST_F(PatchListCache, SavesItemsOneALineInValuesNamedByNumber) {
  TPatchMap map;
  // 0xABCD is stored as 0000ABCD: checksums are padded to eight hex digits, while size and date
  // are plain decimals, the date with its sign. The items are put in the reverse of the stored
  // order.
  map.Put(MakeItem("system\\a.dat", 0xABCD, 0xFFFFFFFFu, 5000000000, -7));
  map.Put(MakeItem("b.dat", 1, 2, 3, 4));
  Save(map);

  EXPECT_EQ(ValueNames(), (std::vector<std::string>{"1"}));
  // The items of a value in the order of their names, whatever the walk's order.
  EXPECT_EQ(Stored("1"),
            "archive|b.dat|00000001|00000002|3|4\n"
            "archive|system\\a.dat|0000ABCD|FFFFFFFF|5000000000|-7");
}

// A large map spreads over a few dozen values; an item stays in its value from one save
// to the next, so a change of one item changes one value only (the others need not be
// written again), and so does an item added or dropped.
TEST_F(PatchListCache, AChangedItemChangesOnlyTheValueThatHoldsIt) {
  std::vector<TPatchItem> items;
  for (uint32_t i = 0; i < 1000; ++i)
    items.push_back(
        MakeItem("data\\file" + std::to_string(i) + ".dat", i, i, i, static_cast<int32_t>(i)));
  const auto save = [&] {
    TPatchMap map;
    for (const TPatchItem& item : items) map.Put(item);
    Save(map);
  };
  save();
  const std::vector<std::string> names = ValueNames();
  ASSERT_EQ(names.size(), 16u);  // 1000 items, about 64 to a value
  const auto texts = [&] {
    std::vector<std::string> all;
    for (const std::string& name : names) all.push_back(Stored(name));
    return all;
  };
  struct TCase {
    const char* what;
    std::function<void()> change;
  };
  // The cases add up, each compared with the save before it. Dropping item 7 moves every later
  // item up by one, so a placement that went by position, not by the item itself, would change
  // many values instead of one.
  const TCase kCases[] = {
      {"a date recorded", [&] { items[500].Original.FileDate = 99; }},
      {"an item added", [&] { items.push_back(MakeItem("data\\new.dat", 1, 2, 3, 4)); }},
      {"an item dropped", [&] { items.erase(items.begin() + 7); }},
  };
  std::vector<std::string> before = texts();
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    c.change();
    save();
    ASSERT_EQ(ValueNames(), names);
    const std::vector<std::string> after = texts();
    size_t changed = 0;
    for (size_t i = 0; i < names.size(); ++i) changed += before[i] != after[i];
    EXPECT_EQ(changed, 1u);
    before = after;
  }
  TPatchMap loaded;
  Load(loaded);
  EXPECT_EQ(loaded.Count(), items.size());
  EXPECT_EQ(loaded.GetValue("data\\file500.dat")->Original.FileDate, 99);
  EXPECT_NE(loaded.GetValue("data\\new.dat"), nullptr);
  EXPECT_EQ(loaded.GetValue("data\\file7.dat"), nullptr);
}

TEST_F(PatchListCache, EmptyMapDoesNotEvenCreateTheKey) {
  TPatchMap map;
  Save(map);
  std::vector<std::string> names;
  // Asks the registry directly, since ValueNames() cannot tell a missing key from an empty one.
  EXPECT_FALSE(
      EnumRegValueNames(RegRoot::CurrentUser, options_.SettingsKey() + "\\PatchList", names));
}

TEST_F(PatchListCache, SavingReplacesTheWholeCacheAndClearingRemovesIt) {
  // A well-formed record under a number that a one-item save does not use, so it goes only if the
  // save removes it.
  WriteValue("99", "archive|stale.dat|1|2|3|4");
  TPatchMap map;
  map.Put(MakeItem("b.dat", 1, 2, 3, 4));
  Save(map);
  EXPECT_EQ(ValueNames(), std::vector<std::string>{"1"});
  TInstallationState(options_).ClearPatchListCache();
  EXPECT_TRUE(ValueNames().empty());
}

TEST_F(PatchListCache, MissingKeyLoadsNothing) {
  TPatchMap map;
  EXPECT_NO_THROW(Load(map));
  EXPECT_EQ(map.Count(), 0u);
}

TEST_F(PatchListCache, LoadsOnlyWellFormedArchiveValuesWhateverTheirNames) {
  struct TCase {
    const char* name;
    const char* text;
    const char* loads_as;  // key expected in the map, or nullptr when skipped
  };
  // The tag is matched in any mix of case, hex may be short or lower case, and further fields do
  // no harm. Rows with another tag, too few fields, or a name that is empty, climbs with .. or
  // starts at a drive are passed over without an error.
  const TCase kCases[] = {
      {"1", "archive|plain.dat|00000001|00000002|3|4", "plain.dat"},
      {"zz", "ARCHIVE|capital.dat|1|2|3|4", "capital.dat"},
      {"Mixed", "Archive|mixed.dat|ffffffff|0002|3|-4", "mixed.dat"},
      {"7", "archive|extra.dat|1|2|3|4|more|fields", "extra.dat"},
      {"11", "archive|damaged-deltas.dat|1|2|3|4||0|x:1:2,5:6:7,8:0:9,1:2", "damaged-deltas.dat"},
      {"2", "file|other.dat|1|2|3|4", nullptr},
      {"3", "archives|plural.dat|1|2|3|4", nullptr},
      {"4", "archive|short.dat|1|2|3", nullptr},
      {"5", "archive", nullptr},
      {"6", "", nullptr},
      {"8", "archive|..\\evil.dll|1|2|3|4", nullptr},
      {"9", "archive|C:\\evil.dll|1|2|3|4", nullptr},
      {"10", "archive||1|2|3|4", nullptr},
  };
  for (const TCase& c : kCases) WriteValue(c.name, c.text);
  const uint32_t dword = 1;
  // A value that is not a string lies in the same key and must be passed over, not fail the load.
  ASSERT_TRUE(
      WriteRegValue(RegRoot::CurrentUser, CacheKey() + "binary", kRegDword, &dword, sizeof dword));

  TPatchMap map;
  Load(map);
  size_t expected_count = 0;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    if (!c.loads_as) continue;
    ++expected_count;
    const TPatchItem* loaded = map.GetValue(c.loads_as);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ArchiveName(), std::string(c.loads_as) + ".lzma");
  }
  // The loop looks up the expected keys only; this count is what catches a row that should have
  // been skipped.
  EXPECT_EQ(map.Count(), expected_count);
  const TPatchItem* mixed = map.GetValue("mixed.dat");
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->Checksum, 0xFFFFFFFFu);
  EXPECT_EQ(mixed->Original, (TFileItem{"mixed.dat", 2, 3, -4}));
  const TPatchItem* damaged = map.GetValue("damaged-deltas.dat");
  ASSERT_NE(damaged, nullptr);
  // Of x:1:2,5:6:7,8:0:9,1:2 only 5:6:7 is left: x is no number, the middle of 8:0:9 is zero, and
  // 1:2 lacks a part. A damaged delta costs that delta, not the item.
  EXPECT_EQ(damaged->Deltas, (std::vector<TDeltaItem>{{5, 6, 7}}));
}

// Unlike a wrong tag or a missing field, a number that does not read stops the load with an
// exception. Checksums take at most eight hex digits, a size may not be negative, and a date must
// fit int32_t, so 2147483648 is one too many.
TEST_F(PatchListCache, MalformedNumberIsAnErrorNamingTheValue) {
  struct TCase {
    const char* text;
    const char* message;
  };
  const TCase kCases[] = {
      {"archive|a.dat|XYZ|2|3|4",
       "Invalid patch list cache value 'bad': 'XYZ' is not a valid integer value"},
      {"archive|a.dat|1|123456789|3|4",
       "Invalid patch list cache value 'bad': '123456789' is not a valid integer value"},
      {"archive|a.dat|1|2|-3|4",
       "Invalid patch list cache value 'bad': '-3' is not a valid integer value"},
      {"archive|a.dat|1|2|3|2147483648",
       "Invalid patch list cache value 'bad': '2147483648' is not a valid integer value"},
      {"archive|a.dat|1|2|3|",
       "Invalid patch list cache value 'bad': '' is not a valid integer value"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    WriteValue("bad", c.text);
    TPatchMap map;
    try {
      Load(map);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

// The stored list is outside input: it counts only as the list this updater left for the
// home folder, whose marker holds its digest. Anything changed in it, its date, its
// records' folder or its terms, and it is not taken; nor is it for another folder.
TEST(InstallationState, TheStoredListCountsOnlyWhereTheHomeFoldersMarkerVouchesForIt) {
  const test::TRegistrySandbox sandbox;
  const test::TTempDir home;
  TUpdaterOptions options(RegRoot::CurrentUser, sandbox.Base());
  options.Uid = "game";
  options.SetHomeDirForThisRun(FromFsPath(home.Path()));
  const auto store = [&](const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\" + name, text));
  };
  // Loads into a new map through a new state built from the options as they are now. It also
  // checks that a refused list leaves nothing in the map.
  const auto vouched = [&](size_t items) {
    TPatchMap map;
    const bool taken = TInstallationState(options).LoadVouchedList(map);
    EXPECT_EQ(map.Count(), taken ? items : 0u);
    return taken;
  };
  TPatchMap map;
  map.Put(MakeItem("a.dat", 1, 2, 3, 4));
  map.Put(MakeItem("b.dat", 5, 6, 7, 8));
  const TInstallationState state(options);
  state.SavePatchListCache(map);
  store("LastUpdate", "07.03.2010");
  EXPECT_FALSE(vouched(2));  // no marker yet
  ASSERT_TRUE(state.VouchForStoredList());
  EXPECT_TRUE(vouched(2));

  const struct {
    const char* what;
    std::function<void()> change;
  } kChanges[] = {
      {"a value changed", [&] { store("PatchList\\1", "archive|a.dat|1|2|3|5"); }},
      {"a value added", [&] { store("PatchList\\3", "archive|c.dat|1|2|3|4"); }},
      {"the date", [&] { store("LastUpdate", "08.03.2010"); }},
      {"the records' folder", [&] { store("RecordsHome", "C:\\Elsewhere\\"); }},
      {"the terms", [&] { store("ListAccepted", "5|0|" + std::string(64, '0')); }},
  };
  for (const auto& c : kChanges) {
    SCOPED_TRACE(c.what);
    // Each case starts from a list that is taken, so the refusal after the change can come from
    // that change alone. Saving replaces the whole cache, which also clears the PatchList value an
    // earlier case added.
    state.SavePatchListCache(map);
    store("LastUpdate", "07.03.2010");
    ASSERT_TRUE(state.VouchForStoredList());
    ASSERT_TRUE(vouched(2));
    c.change();
    EXPECT_FALSE(vouched(2));
    // The marker and the two settings lie outside the PatchList key, so they are put back here
    // before the next case.
    std::filesystem::remove(home.Path() / kHomeMarkerName);
    store("RecordsHome", "");
    store("ListAccepted", "");
  }

  // The same stored list for another home folder: its marker does not vouch for it.
  state.SavePatchListCache(map);
  ASSERT_TRUE(state.VouchForStoredList());
  ASSERT_TRUE(vouched(2));
  const test::TTempDir other;
  options.SetHomeDirForThisRun(FromFsPath(other.Path()));
  EXPECT_FALSE(vouched(2));
}

// Without a uid the installation has no stored state: what lies where its key would be
// is not read, and none of its pieces stores anything.
TEST(InstallationState, WithoutAUidNothingIsReadOrStored) {
  const test::TRegistrySandbox sandbox;
  TUpdaterOptions options(RegRoot::CurrentUser, sandbox.Base());
  // Base() ends in a separator, dropped here. With no uid the settings key would fall on this base
  // itself, so that is where the values are planted.
  const std::string base = sandbox.Base().substr(0, sandbox.Base().size() - 1);
  ASSERT_TRUE(
      WriteRegString(RegRoot::CurrentUser, base + "\\PatchList\\1", "archive|planted.dat|1|2|3|4"));
  ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, base + "\\ListSerial", "99"));

  const TInstallationState state(options);
  EXPECT_FALSE(state.Exists());
  TPatchMap map;
  state.LoadPatchListCache(map);
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(state.TrustRecords().Accepted(TSignedKind::PatchList), 0u);
  map.Put(MakeItem("a.dat", 1, 2, 3, 4));
  state.SavePatchListCache(map);
  state.ClearPatchListCache();
  state.Journal()->Begin({"a.dat", "a.quorbak", "a.quornew", "a.dat.lzma"});
  state.PartRecords("C:\\Game\\")->Set("a.dat.lzma.part", 1, TPartRecord{1, 2});
  state.TrustRecords().RecordAccepted(TSignedKind::Updater, 5);

  std::vector<std::string> names;
  ASSERT_TRUE(EnumRegValueNames(RegRoot::CurrentUser, base, names));
  EXPECT_EQ(names, std::vector<std::string>{"ListSerial"});
  names.clear();
  ASSERT_TRUE(EnumRegValueNames(RegRoot::CurrentUser, base + "\\PatchList", names));
  // The planted value outlives both the save and the clear above: had the clear worked on this
  // key, no value would be left.
  EXPECT_EQ(names, std::vector<std::string>{"1"});
  EXPECT_FALSE(EnumRegValueNames(RegRoot::CurrentUser, base + "\\Partial", names));
}

}  // namespace
}  // namespace quor
