#pragma once
// File-name masks of the options document's check lists.
//
// A mask matches a whole name. "*" matches any run of characters, none included, and
// crosses "\"; "?" matches one character; "[set]" matches one character of the set and
// "[!set]" one character outside it, where a set lists characters and ranges such as
// "a-z". Every other character matches itself; A-Z and a-z are compared without case,
// other letters exactly. Masks and names are UTF-8 and are matched by code point.
//
// Compiling rejects a mask with more than 30 runs of "*" or with a set that is not
// closed, is empty, or begins with "-". The error is std::runtime_error with the text
// "'<mask>' is an invalid mask at (<n>)", where n counts characters from 1 and is:
//   - the first "*" of the 31st run of stars;
//   - the "[" of a set that is never closed;
//   - the "]" that closes an empty set ("[]" or "[!]");
//   - the "-" that begins a set ("[-" or "[!-").

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

class TFileMask {
 public:
  // Compiles `mask`; throws std::runtime_error for an invalid mask.
  explicit TFileMask(std::string_view mask);

  // True when the whole of `name` matches.
  bool Matches(std::string_view name) const;

  static constexpr int kMaxStarRuns = 30;

 private:
  struct TRange {
    char32_t First;
    char32_t Last;
  };

  enum class TTokenKind : uint8_t { Star, AnyChar, Char, Set };

  struct TToken {
    TTokenKind Kind;
    bool Negated = false;
    char32_t Char = 0;             // Char: the character, A-Z folded to lower case
    std::vector<TRange> Ranges{};  // Set: single characters are ranges of one
  };

  static bool SetContains(const TToken& token, char32_t ch);
  static bool TokenMatches(const TToken& token, char32_t ch);

  std::vector<TToken> tokens_;
};

// One mask of a check list: the compiled mask together with its text as written.
struct TMaskPair {
  // Compiles `mask_text`; throws std::runtime_error for an invalid mask.
  explicit TMaskPair(std::string_view mask_text) : Mask(mask_text), MaskText(mask_text) {}

  bool Matches(std::string_view name) const { return Mask.Matches(name); }

  TFileMask Mask;
  std::string MaskText;
};

}  // namespace quor
