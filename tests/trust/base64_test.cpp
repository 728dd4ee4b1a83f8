/*
 * Checks Base64 both ways: encoding against known texts, and decoding into a buffer whose size
 * must equal the decoded length.
 */
#include "trust/base64.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace quor {
namespace {

TEST(Base64, EncodesAllPaddingsAndReadsBackOnlyExactlyTheBytesAsked) {
  struct TCase {
    std::string bytes;
    const char* text;
  };
  const TCase kCases[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xFF\xFE\xFD\xFC", "//79/A=="},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToBase64(c.bytes), c.text);
    std::string back(c.bytes.size(), '\0');
    EXPECT_TRUE(FromBase64(c.text, reinterpret_cast<uint8_t*>(back.data()), back.size()));
    EXPECT_EQ(back, c.bytes);
  }
  std::array<uint8_t, 3> three{};
  // With three bytes asked for, these fail by a wrong text length, by decoding to four bytes or
  // two, or by a space or line break in the text.
  for (const char* bad : {"Zm9", "Zm9v=", "Zm9vYg==", "Zm 9v", "Zm9v\n", "Zm8="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(FromBase64(bad, three.data(), three.size()));
  }
}

}  // namespace
}  // namespace quor
