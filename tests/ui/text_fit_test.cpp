#include "ui/text_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

// Every character 6 pixels wide, the ellipsis too: the width is the character count x 6.
int SixEach(std::string_view text) {
  return 6 * CharacterCount(text);
}

TEST(TextFit, AShortTextStaysAndALongOneLosesItsEndOrItsMiddle) {
  struct TCase {
    const char* name;
    const char* text;
    int width;
    TEllipsisAt where;
    const char* fitted;
  };
  const TCase kCases[] = {
      {"fits", "Проверка файлов..", 102, TEllipsisAt::End, "Проверка файлов.."},
      {"fits exactly", "abcdef", 36, TEllipsisAt::Middle, "abcdef"},
      {"end", "Проверка завершена успешно!", 60, TEllipsisAt::End, "Проверка …"},
      {"middle keeps the file name", "Загружается data\\maps\\level1.map", 96, TEllipsisAt::Middle,
       "Загружае…el1.map"},
      {"middle, odd count: the start keeps one more", "abcdefghij", 36, TEllipsisAt::Middle,
       "abc…ij"},
      {"room for the ellipsis only", "abcdefghij", 8, TEllipsisAt::Middle, "…"},
      {"no room at all", "abcdefghij", 5, TEllipsisAt::End, ""},
      {"empty", "", 0, TEllipsisAt::End, ""},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string fitted = FitText(c.text, c.width, SixEach, c.where);
    EXPECT_EQ(fitted, c.fitted);
    EXPECT_LE(SixEach(fitted), std::max(c.width, 0));
  }
}

TEST(TextFit, TheLongestShorteningThatFitsIsFoundForUnevenWidths) {
  // Wide capitals, narrow rest: the search must find the longest text that fits, not
  // one that a count of characters suggests.
  const auto uneven = [](std::string_view text) {
    int width = 0;
    for (const char c : text) width += (c >= 'A' && c <= 'Z') ? 11 : 4;
    return width + (text.find("…") != std::string_view::npos ? 8 - 3 * 4 : 0);
  };
  const std::string text = "WWWWWWiiiiiiiiiiiiiiii";
  for (int width = 8; width < uneven(text); ++width) {
    SCOPED_TRACE(width);
    const std::string fitted = FitText(text, width, uneven, TEllipsisAt::End);
    ASSERT_LE(uneven(fitted), width);
    // One character more would not fit.
    const size_t kept = fitted.size() - std::string(kEllipsis).size();
    const std::string longer = text.substr(0, kept + 1) + kEllipsis;
    EXPECT_GT(uneven(longer), width) << fitted;
  }
}

TEST(TextFit, CountsCharactersNotBytes) {
  EXPECT_EQ(CharacterCount("Всего файлов:"), 13);
  EXPECT_EQ(CharacterCount("a…b"), 3);
  EXPECT_EQ(CharacterCount(""), 0);
}

}  // namespace
}  // namespace quor
