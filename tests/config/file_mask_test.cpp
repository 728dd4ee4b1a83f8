#include "config/file_mask.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace quor {
namespace {

struct MatchCase {
  const char* mask;
  const char* name;
  bool matches;
};

template <size_t N>
void ExpectAll(const MatchCase (&cases)[N]) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(std::string("mask '") + c.mask + "', name '" + c.name + "'");
    EXPECT_EQ(TFileMask(c.mask).Matches(c.name), c.matches);
  }
}

TEST(MaskMatch, StarsAndQuestionMarks) {
  constexpr MatchCase kCases[] = {
      {"*.ini", "system\\l.INI", true},
      {"*.ini", "a.ini", true},
      {"*.ini", ".ini", true},
      {"*.ini", "a.ini.bak", false},
      {"*.ini", "a.in", false},
      {"system\\*.*", "systemfile.dat", false},
      {"system\\*.*", "system\\sub\\x.dat", true},
      {"system\\*.*", "system\\x.", true},
      {"system\\*.*", "system\\noext", false},
      {"system\\*.*", "other\\system\\x.dat", false},
      {"*", "", true},
      {"*", "anything\\at\\all", true},
      {"**", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"?", "a", true},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a?c", "a\\c", true},
      {"*a*b", "xaxxb", true},
      {"*a*b", "xaxxbx", false},
      {"a*b*c", "abbbc", true},
      {"a*b*c", "acb", false},
      {"*ab", "aab", true},
      {"*aab", "aaab", true},
      {"*?", "", false},
      {"*?", "x", true},
      {"??*", "x", false},
      {"??*", "xy", true},
  };
  ExpectAll(kCases);
}

TEST(MaskMatch, LettersFoldOnlyAsciiCase) {
  constexpr MatchCase kCases[] = {
      {"ABC.DAT", "abc.dat", true},
      {"abc.dat", "ABC.DAT", true},
      {"a", "b", false},
      // Cyrillic letters are compared exactly.
      {"Файл.txt", "Файл.TXT", true},
      {"Файл.txt", "ФАЙЛ.txt", false},
      {"файл", "Файл", false},
      // Letters outside A-Z, even Latin ones, are not folded either.
      {"é", "É", false},
      // Folding must not confuse neighbours of the letter ranges.
      {"[[]", "{", false},
      {"@", "`", false},
  };
  ExpectAll(kCases);
}

TEST(MaskMatch, NonAsciiNamesCountByCharacter) {
  constexpr MatchCase kCases[] = {
      {"?", "Ж", true},
      {"??", "Ж", false},
      {"?.dat", "Я.dat", true},
      {"data\\*\\?", "data\\Папка\\ф", true},
      {"*ь", "мышь", true},
      {"*ь", "мыш", false},
      // A star gives up whole characters, never part of one.
      {"*[!ж]", "жж", false},
      {"*[!ж]", "жя", true},
  };
  ExpectAll(kCases);
}

TEST(MaskMatch, Sets) {
  constexpr MatchCase kCases[] = {
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[abc]", "ab", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[a-cx-z]", "y", true},
      {"[a-cx-z]", "m", false},
      {"[0-9][0-9]", "42", true},
      {"[0-9][0-9]", "4a", false},
      {"[!abc]", "d", true},
      {"[!abc]", "a", false},
      {"[!abc]", "", false},
      {"[!a-c]", "b", false},
      {"[!a-c]", "\\", true},
      // A set takes exactly one character.
      {"[!a]", "bb", false},
      // Characters that are special outside a set stand for themselves inside one.
      {"[*?]", "*", true},
      {"[*?]", "x", false},
      {"[[]", "[", true},
      // A hyphen before the closing bracket is itself; so is one right after a range.
      {"[a-]", "-", true},
      {"[a-]", "b", false},
      {"[a-c-e]", "-", true},
      {"[a-c-e]", "e", true},
      {"[a-c-e]", "d", false},
      // A range written backwards holds nothing.
      {"[z-a]", "m", false},
      {"[!z-a]", "m", true},
      // A bracket after the closing one is an ordinary character.
      {"[a]]", "a]", true},
      {"file[0-9].*", "FILE7.DAT", true},
  };
  ExpectAll(kCases);
}

TEST(MaskMatch, SetsFoldAsciiCaseOnly) {
  constexpr MatchCase kCases[] = {
      {"[a-z]", "Q", true},
      {"[A-Z]", "q", true},
      {"[abc]", "B", true},
      {"[!abc]", "B", false},
      {"[!A-Z]", "q", false},
      {"[а-я]", "ж", true},
      {"[а-я]", "Ж", false},
      {"[!а-я]", "Ж", true},
      {"[жЖ]", "Ж", true},
      // A range across the gap between the cases holds the punctuation inside it only.
      {"[Z-a]", "_", true},
      {"[Z-a]", "m", false},
  };
  ExpectAll(kCases);
}

TEST(MaskMatch, InvalidBytesMatchOnlyThemselves) {
  const std::string name =
      "a\xFF"
      "b";
  EXPECT_TRUE(TFileMask("a?b").Matches(name));
  EXPECT_TRUE(TFileMask(name).Matches(name));
  EXPECT_FALSE(TFileMask("a\xFE"
                         "b")
                   .Matches(name));
  EXPECT_FALSE(TFileMask("a??b").Matches(name));
}

// Masks and names that force a naive backtracking matcher into exponential work.
TEST(MaskMatch, ManyStarsAgainstNearMiss) {
  std::string mask;
  for (int i = 0; i < 30; ++i) mask += "*a";
  mask += "b";
  const std::string near_miss(5000, 'a');
  EXPECT_FALSE(TFileMask(mask).Matches(near_miss));
  EXPECT_TRUE(TFileMask(mask).Matches(near_miss + "b"));

  std::string sets_mask;
  for (int i = 0; i < 30; ++i) sets_mask += "*[a-c]?";
  EXPECT_FALSE(TFileMask(sets_mask + "x").Matches(std::string(4000, 'b')));
  EXPECT_TRUE(TFileMask(sets_mask).Matches(std::string(4000, 'b')));
}

TEST(MaskPair, KeepsTextAndMatches) {
  const TMaskPair pair("system\\*.*");
  EXPECT_EQ(pair.MaskText, "system\\*.*");
  EXPECT_TRUE(pair.Matches("SYSTEM\\game.exe"));
  EXPECT_FALSE(pair.Matches("systemfile.dat"));
}

std::string StarRuns(int runs, const char* run = "*") {
  std::string mask;
  for (int i = 0; i < runs; ++i) mask += std::string(run) + "x";
  return mask;
}

TEST(MaskCompile, ThirtyStarRunsAreTheLimit) {
  // Each run of stars counts once, however long it is.
  for (const char* run : {"*", "**", "***"}) {
    SCOPED_TRACE(run);
    EXPECT_NO_THROW(TFileMask(StarRuns(30, run)));
    EXPECT_TRUE(TFileMask(StarRuns(30, run)).Matches(std::string(30, 'x')));
    EXPECT_THROW(TFileMask(StarRuns(31, run)), std::runtime_error);
  }
  EXPECT_NO_THROW(TFileMask(std::string(100, '*')));
}

struct InvalidCase {
  std::string mask;
  int position;
};

TEST(MaskCompile, InvalidMaskNamesItsPosition) {
  const InvalidCase kCases[] = {
      // The first star of the 31st run; "**" runs make it a later character.
      {StarRuns(31), 61},
      {StarRuns(31, "**"), 91},
      {std::string(StarRuns(30)) + "*", 61},
      // The opening bracket of a set that is never closed.
      {"[", 1},
      {"a[bc", 2},
      {"a[!", 2},
      {"[a-", 1},
      {"x[a]y[b", 6},
      // The closing bracket of an empty set.
      {"[]", 2},
      {"a[!]", 4},
      // The hyphen that begins a set, even when the set is also unclosed.
      {"[-a]", 2},
      {"ab[!-z]", 5},
      {"[-", 2},
      // Positions count characters, not bytes.
      {"Файл[", 5},
      {"ЖЖ[]", 4},
      // The first fault from the left is the one reported.
      {"[]" + StarRuns(31), 2},
      {StarRuns(31) + "[", 61},
  };
  for (const InvalidCase& c : kCases) {
    SCOPED_TRACE(c.mask);
    try {
      TFileMask mask(c.mask);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(),
                "'" + c.mask + "' is an invalid mask at (" + std::to_string(c.position) + ")");
    }
  }
}

TEST(MaskCompile, PairRefusesInvalidMask) {
  EXPECT_THROW(TMaskPair("[a"), std::runtime_error);
}

}  // namespace
}  // namespace quor
