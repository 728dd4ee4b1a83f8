#include <gtest/gtest.h>

#include <string>

#include "trust/strong_hash.h"

namespace quor {
namespace {

TEST(StrongHash, IsBlake2b256AndTheSameInPieces) {
  // BLAKE2b-256 of "abc" (RFC 7693's algorithm with a 32-byte output).
  EXPECT_EQ(FormatFileHash(HashBytes("abc")),
            "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  const std::string text(100'000, 'q');
  TStrongHasher pieces;
  for (size_t at = 0; at < text.size(); at += 777)
    pieces.Update(text.data() + at, std::min<size_t>(777, text.size() - at));
  EXPECT_EQ(pieces.Finish(), HashBytes(text));
}

TEST(StrongHash, TextIsExactlySixtyFourHexDigits) {
  const TFileHash hash = HashBytes("abc");
  const std::string text = FormatFileHash(hash);
  EXPECT_EQ(ParseFileHash(text), hash);
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ParseFileHash(upper), hash);
  for (const std::string& bad : {std::string(), text.substr(1), text + "0", "g" + text.substr(1),
                                 " " + text.substr(1), text.substr(0, 62) + ":0"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseFileHash(bad));
  }
}

}  // namespace
}  // namespace quor
