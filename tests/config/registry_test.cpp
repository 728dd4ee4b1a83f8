/*
 * Checks the registry functions against a sandboxed base key: single strings, typed values, whole
 * keys, enumeration and deletion. A path is split at its last backslash into key and value name,
 * so each test builds its paths from base, which already ends in a separator. Values are written
 * through one function and often read back through another, because single-value and whole-key
 * calls have to see the same store. Enumeration order is not relied on, so names are sorted before
 * they are compared.
 */
#include "config/registry.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/settings_store.h"
#include "support/registry_sandbox.h"

namespace quor {
namespace {

constexpr RegRoot kRoot = RegRoot::CurrentUser;

// GoogleTest builds a new fixture for each test, so every test gets its own sandbox object and
// base path.
class Registry : public ::testing::Test {
 protected:
  // Must stay declared before base, because members are initialised in declaration order and base
  // is taken from the sandbox.
  test::TRegistrySandbox sandbox;
  const std::string base = sandbox.Base();
};

TEST_F(Registry, PathWithoutBackslashFailsEverywhereAndTouchesNothing) {
  std::string text = "kept?";
  // Starts with one byte, and text above with some characters, so the checks can tell that a
  // failed read empties its output instead of leaving old content there.
  std::vector<uint8_t> data{1};
  EXPECT_FALSE(WriteRegString(kRoot, "HomeDir", "x"));
  EXPECT_FALSE(WriteRegValue(kRoot, "HomeDir", kRegBinary, "x", 1));
  EXPECT_FALSE(ReadRegString(kRoot, "HomeDir", text));
  EXPECT_EQ(text, "");
  EXPECT_FALSE(ReadRegValue(kRoot, "HomeDir", kRegSz, data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(DeleteRegKey(kRoot, "HomeDir"));
}

TEST_F(Registry, StringsRoundTripWithCaseInsensitiveNames) {
  const std::string key = base + "Settings\\";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"HomeDir", "C:\\Игры\\Клиент\\"},
      {"Empty", ""},
      {"Spaces", "  padded  "},
      {"Long", std::string(5000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteRegString(kRoot, key + c.name, c.text));
    // Old content proves that the read replaces the string and does not append to it.
    std::string read = "stale";
    ASSERT_TRUE(ReadRegString(kRoot, key + c.name, read));
    EXPECT_EQ(read, c.text);
  }
  std::string read;
  ASSERT_TRUE(ReadRegString(kRoot, base + "SETTINGS\\homedir", read));
  EXPECT_EQ(read, "C:\\Игры\\Клиент\\");
  // Writing under another spelling must replace the existing value, not add a second one beside
  // it.
  ASSERT_TRUE(WriteRegString(kRoot, key + "HOMEDIR", "replaced"));
  ASSERT_TRUE(ReadRegString(kRoot, key + "HomeDir", read));
  EXPECT_EQ(read, "replaced");
}

TEST_F(Registry, TypesMustMatchAndMissingValuesFail) {
  const uint32_t number = 0x01020304;
  ASSERT_TRUE(WriteRegValue(kRoot, base + "Typed\\Number", kRegDword, &number, sizeof number));
  std::string text = "stale";
  EXPECT_FALSE(ReadRegString(kRoot, base + "Typed\\Number", text));
  EXPECT_EQ(text, "");
  std::vector<uint8_t> data;
  ASSERT_TRUE(ReadRegValue(kRoot, base + "Typed\\Number", kRegDword, data));
  // The bytes come back in memory order, lowest first on a little-endian machine, so 0x01020304
  // reads as 4, 3, 2, 1.
  EXPECT_EQ(data, (std::vector<uint8_t>{4, 3, 2, 1}));
  EXPECT_FALSE(ReadRegValue(kRoot, base + "Typed\\Missing", kRegDword, data));
  EXPECT_FALSE(ReadRegValue(kRoot, base + "NoSuchKey\\Number", kRegDword, data));
  // The buffer still held the four bytes of the successful read, so this shows that failed reads
  // cleared it.
  EXPECT_TRUE(data.empty());
}

TEST_F(Registry, EmptyValueNameIsTheKeysDefaultValue) {
  ASSERT_TRUE(WriteRegString(kRoot, base + "Defaults\\", "default text"));
  std::string read;
  ASSERT_TRUE(ReadRegString(kRoot, base + "Defaults\\", read));
  EXPECT_EQ(read, "default text");
}

TEST_F(Registry, DeleteNeverRecursesAndTrailingBackslashNamesTheKeyItself) {
  ASSERT_TRUE(WriteRegString(kRoot, base + "Top\\Middle\\Leaf\\v", "1"));
  EXPECT_FALSE(DeleteRegKey(kRoot, base + "Top\\Middle"));  // has the subkey Leaf
  EXPECT_TRUE(DeleteRegKey(kRoot, base + "Top\\Middle\\Leaf"));
  std::string read;
  EXPECT_FALSE(ReadRegString(kRoot, base + "Top\\Middle\\Leaf\\v", read));
  EXPECT_FALSE(DeleteRegKey(kRoot, base + "Top\\Middle\\Leaf"));  // already gone
  EXPECT_TRUE(DeleteRegKey(kRoot, base + "Top\\Middle\\"));
  std::vector<std::string> names;
  // Enumeration fails for a key that does not exist and succeeds for one without values, which
  // makes it a test for existence. Top must still be there: deleting a child leaves its parent
  // alone.
  EXPECT_FALSE(EnumRegValueNames(kRoot, base + "Top\\Middle", names));
  EXPECT_TRUE(EnumRegValueNames(kRoot, base + "Top", names));
}

TEST_F(Registry, EnumerationListsNamesUpToTheLengthLimit) {
  std::vector<std::string> names;
  EXPECT_FALSE(EnumRegValueNames(kRoot, base + "List", names));
  ASSERT_TRUE(WriteRegString(kRoot, base + "List\\Sub\\x", "1"));
  EXPECT_TRUE(EnumRegValueNames(kRoot, base + "List", names));  // a key with no values
  EXPECT_TRUE(names.empty());

  for (const char* name : {"1", "2", "Beta"})
    ASSERT_TRUE(WriteRegString(kRoot, base + "List\\" + name, name));
  ASSERT_TRUE(EnumRegValueNames(kRoot, base + "List", names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "Beta"}));

  // 1023 characters is the longest name that enumeration reports. One character more can still be
  // written, but the name is left out and the call succeeds all the same.
  const std::string longest(1023, 'n');
  ASSERT_TRUE(WriteRegString(kRoot, base + "Limit\\" + longest, "fits"));
  names.clear();
  ASSERT_TRUE(EnumRegValueNames(kRoot, base + "Limit", names));
  EXPECT_EQ(names, std::vector<std::string>{longest});

  ASSERT_TRUE(WriteRegString(kRoot, base + "TooLong\\" + std::string(1024, 'n'), "over"));
  names.clear();
  ASSERT_TRUE(EnumRegValueNames(kRoot, base + "TooLong", names));
  EXPECT_TRUE(names.empty());
}

TEST_F(Registry, WholeKeysAreWrittenAndReadInOneGo) {
  const std::string key = base + "Bulk";
  std::vector<TRegString> read;
  EXPECT_FALSE(ReadRegStrings(kRoot, key, read));

  std::vector<TRegString> written;
  for (int i = 1; i <= 3000; ++i)
    written.push_back({std::to_string(i), "value " + std::to_string(i)});
  ASSERT_TRUE(WriteRegStrings(kRoot, key, written));
  ASSERT_TRUE(ReadRegStrings(kRoot, key, read));
  ASSERT_EQ(read.size(), written.size());
  // Names sort as text, so 10 comes before 2. That does not matter here, as both lists are sorted
  // alike and equal names end up at the same index.
  const auto by_name = [](const TRegString& a, const TRegString& b) { return a.Name < b.Name; };
  std::sort(read.begin(), read.end(), by_name);
  std::sort(written.begin(), written.end(), by_name);
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].Name, written[i].Name);
    EXPECT_EQ(read[i].Text, written[i].Text);
  }

  // Single values and whole keys are one store: names still compare without case, a
  // value of another type is left out of the strings, and a later write replaces.
  const uint32_t number = 7;
  ASSERT_TRUE(WriteRegValue(kRoot, key + "\\Number", kRegDword, &number, sizeof number));
  // Extra and extra are one name, so the later text y wins, and 1 already exists. The call
  // therefore adds a single value to the key.
  ASSERT_TRUE(WriteRegStrings(kRoot, key, {{"Extra", "x"}, {"extra", "y"}, {"1", "changed"}}));
  std::string text;
  ASSERT_TRUE(ReadRegString(kRoot, key + "\\EXTRA", text));
  EXPECT_EQ(text, "y");
  ASSERT_TRUE(ReadRegString(kRoot, key + "\\1", text));
  EXPECT_EQ(text, "changed");
  read.clear();
  ASSERT_TRUE(ReadRegStrings(kRoot, key, read));
  // 3000 values from before plus Extra make 3001; Number is in the key too but is not a string.
  EXPECT_EQ(read.size(), written.size() + 1);
  EXPECT_TRUE(std::none_of(read.begin(), read.end(),
                           [](const TRegString& value) { return value.Name == "Number"; }));
}

// The store is outside input: a value larger than any this program writes is never read,
// however it is asked for, and the values around it read as ever.
TEST_F(Registry, AValueTooLargeToReadReadsAsMissingEverywhere) {
  const std::string key = base + "Planted";
  // Within the bound in either stored form (UTF-16 on Windows), and past it in both.
  const std::string fits(settings_store::kMaxValueBytes / 2 - 1, 'f');
  const std::string huge(settings_store::kMaxValueBytes, 'h');
  // The write itself succeeds, as the bound applies to reading. The large value sits between
  // smaller ones to show that reading goes on past it.
  ASSERT_TRUE(WriteRegStrings(kRoot, key,
                              {{"before", "b"}, {"huge", huge}, {"fits", fits}, {"after", "a"}}));
  std::string text = "stale";
  EXPECT_FALSE(ReadRegString(kRoot, key + "\\huge", text));
  EXPECT_EQ(text, "");
  std::vector<uint8_t> data;
  EXPECT_FALSE(ReadRegValue(kRoot, key + "\\huge", kRegSz, data));
  ASSERT_TRUE(ReadRegString(kRoot, key + "\\fits", text));
  EXPECT_EQ(text, fits);

  // Listed in alphabetical order because both results are sorted before the comparison.
  const std::vector<std::string> readable = {"after", "before", "fits"};
  std::vector<TRegString> read;
  ASSERT_TRUE(ReadRegStrings(kRoot, key, read));
  std::vector<std::string> names;
  for (const TRegString& value : read) names.push_back(value.Name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, readable);
  names.clear();
  ASSERT_TRUE(EnumRegValueNames(kRoot, key, names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, readable);
}

}  // namespace
}  // namespace quor
