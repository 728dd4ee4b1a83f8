/*
 * Checks the text helpers: searching and splitting, URL tests, number parsing, message formatting
 * and the conversion between code page 1251 and UTF-8. Each test calls plain functions with fixed
 * inputs and shares no state with the others. The parsers report bad input by throwing, whereas
 * FormatText copes with a pattern that does not fit its values, and Utf8ToCp1251 reports loss
 * through a flag.
 */
#include "shell/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/codepage_1251.h"
#include "shell/number_text.h"

namespace quor {
namespace {

TEST(TextUtils, LastCharPosIsOneBasedAndZeroWhenAbsent) {
  // Counted from one, the slash before "c.xml" is character 11; zero is thereby free to mean "not
  // found".
  EXPECT_EQ(LastCharPos('/', "http://a/b/c.xml"), 11);
  EXPECT_EQ(LastCharPos('/', "abc"), 0);
  EXPECT_EQ(LastCharPos('/', ""), 0);
  EXPECT_EQ(LastCharPos('a', "a"), 1);
}

TEST(TextUtils, SplitTextKeepsWholeTextAtZeroAndEmptyPieces) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // Element 0 is the whole text and the pieces start at 1. A separator at the end adds an empty
  // piece, so "a;b;" gives "a", "b" and "", and even an empty text has one piece.
  const Case cases[] = {
      {"a;b;", {"a;b;", "a", "b", ""}},
      {"a;;b", {"a;;b", "a", "", "b"}},
      {"", {"", ""}},
      {"abc", {"abc", "abc"}},
      {";", {";", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitText(';', c.text), c.expected);
  }
}

TEST(TextUtils, IsUrlAcceptsHttpAndHttpsInAnyCase) {
  EXPECT_TRUE(IsUrl("http://example.test/x"));
  EXPECT_TRUE(IsUrl("HTTP://EXAMPLE.TEST/"));
  EXPECT_FALSE(IsUrl(" http://example.test/"));
  EXPECT_TRUE(IsUrl("HTTPS://example.test/"));
  EXPECT_FALSE(IsUrl("ftp://example.test/"));
  EXPECT_FALSE(IsUrl("https:/"));
  EXPECT_FALSE(IsUrl("http:/"));
  EXPECT_FALSE(IsUrl(""));
}

TEST(TextUtils, ToUrlPathTurnsOnlyBackslashes) {
  EXPECT_EQ(ToUrlPath("system\\sub dir\\a.dat"), "system/sub dir/a.dat");
}

TEST(NumberText, ParsesOnlyWellFormedNumbers) {
  EXPECT_EQ(ParseHex32("FFFFFFFF"), 0xFFFFFFFFu);
  // Leading zeros do not count towards the 32 bits: these 16 digits fit, while the nine digits of
  // "123456789" below do not.
  EXPECT_EQ(ParseHex32("00000000abcdef12"), 0xABCDEF12u);
  EXPECT_EQ(ParseHex32("7"), 7u);
  // The largest value accepted is that of a signed 64-bit number, although no sign is allowed; one
  // more, ending in 808, is refused below.
  EXPECT_EQ(ParseUnsignedDecimal64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(ParseUnsignedDecimal64("5000000000"), 5000000000);
  EXPECT_EQ(ParseDecimal32("-2147483648"), INT32_MIN);
  EXPECT_EQ(ParseDecimal32("+12"), 12);

  const char* bad_hex[] = {"", "123456789", "12 34", "0x12", "-1", "g"};
  for (const char* text : bad_hex) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseHex32(text), std::runtime_error);
  }
  const char* bad_decimal[] = {"", "-1", "9223372036854775808", " 1", "1e3", "+"};
  for (const char* text : bad_decimal) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseUnsignedDecimal64(text), std::runtime_error);
  }
  EXPECT_THROW(ParseDecimal32("2147483648"), std::runtime_error);
  // Caught by hand because the message matters here as well as the type: it has to quote the
  // rejected text.
  try {
    ParseDecimal32("x7");
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "'x7' is not a valid integer value");
  }
}

TEST(TextUtils, FormatTextFillsPlaceholdersInOrderAndNeverThrows) {
  EXPECT_EQ(FormatText("Error while checking %s. Error code: %d", {"data\\a.pak", 5}),
            "Error while checking data\\a.pak. Error code: 5");
  EXPECT_EQ(FormatText("Загружается %s", {std::string("файл")}), "Загружается файл");
  EXPECT_EQ(FormatText("%d of %d", {int64_t{-3}, size_t{7}}), "-3 of 7");
  EXPECT_EQ(FormatText("100%% %s", {"done"}), "100% done");
  // A changed text: placeholders without values stay, values without placeholders go.
  EXPECT_EQ(FormatText("%s and %d", {"one"}), "one and %d");
  EXPECT_EQ(FormatText("no placeholder", {"dropped", 1}), "no placeholder");
  EXPECT_EQ(FormatText("ends with %", {"x"}), "ends with %");
  // A value is put in as it is, never read as a pattern itself.
  EXPECT_EQ(FormatText("%s %s", {"%s", "b"}), "%s b");
}

TEST(Codepage1251, RoundTripsEveryByteAndMapsCyrillic) {
  std::string all;
  // Starts at 1, so the zero byte is not part of the round trip.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1251ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  // Starts as false, so the true expected below must have been set by the call.
  bool lossless = false;
  EXPECT_EQ(Utf8ToCp1251(utf8, &lossless), all);
  EXPECT_TRUE(lossless);

  EXPECT_EQ(Cp1251ToUtf8("\xC8\xC3\xD0\xC0"), "ИГРА");
  EXPECT_EQ(Cp1251ToUtf8("\xA8\xB8\xB9"), "Ёё№");
  // This character has no place in the code page, so it turns into a question mark and the flag
  // goes back to false.
  EXPECT_EQ(Utf8ToCp1251("日", &lossless), "?");
  EXPECT_FALSE(lossless);
}

TEST(Codepage1251, Utf8ValidityCheck) {
  EXPECT_TRUE(IsValidUtf8("plain ascii"));
  EXPECT_TRUE(IsValidUtf8("Проверка \xF0\x9F\x98\x80"));
  EXPECT_FALSE(IsValidUtf8("\xCF\xF0\xEE"));     // code page 1251 bytes
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));          // cut short
}

}  // namespace
}  // namespace quor
