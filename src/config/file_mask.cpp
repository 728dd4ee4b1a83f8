#include "config/file_mask.h"

#include <stdexcept>

#include "shell/codepage_1251.h"

namespace quor {
namespace {

constexpr size_t kNoStar = static_cast<size_t>(-1);

std::vector<char32_t> DecodeAll(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) out.push_back(DecodeUtf8At(text, pos));
  return out;
}

char32_t FoldAscii(char32_t ch) {
  return (ch >= 'A' && ch <= 'Z') ? ch - 'A' + 'a' : ch;
}

// The other case of an ASCII letter; any other character is returned unchanged.
char32_t OtherAsciiCase(char32_t ch) {
  if (ch >= 'A' && ch <= 'Z') return ch - 'A' + 'a';
  if (ch >= 'a' && ch <= 'z') return ch - 'a' + 'A';
  return ch;
}

[[noreturn]] void ThrowInvalidMask(std::string_view mask, size_t index) {
  throw std::runtime_error("'" + std::string(mask) + "' is an invalid mask at (" +
                           std::to_string(index + 1) + ")");
}

}  // namespace

TFileMask::TFileMask(std::string_view mask) {
  // Positions in the error text count characters, so work on code points throughout.
  const std::vector<char32_t> chars = DecodeAll(mask);
  const size_t count = chars.size();
  int star_runs = 0;
  size_t i = 0;
  while (i < count) {
    const char32_t ch = chars[i];
    if (ch == '*') {
      if (++star_runs > kMaxStarRuns) ThrowInvalidMask(mask, i);
      // A run of stars matches exactly what one star does; keeping one keeps matching linear
      // in the number of stars.
      tokens_.push_back({TTokenKind::Star});
      while (i < count && chars[i] == '*') ++i;
      continue;
    }
    if (ch == '?') {
      tokens_.push_back({TTokenKind::AnyChar});
      ++i;
      continue;
    }
    if (ch != '[') {
      tokens_.push_back({TTokenKind::Char, false, FoldAscii(ch)});
      ++i;
      continue;
    }

    const size_t open = i++;
    TToken set{TTokenKind::Set};
    if (i < count && chars[i] == '!') {
      set.Negated = true;
      ++i;
    }
    // Faults are reported in reading order, so "[-" without a closing bracket is
    // reported at its hyphen rather than at its bracket.
    if (i < count && chars[i] == ']') ThrowInvalidMask(mask, i);
    if (i < count && chars[i] == '-') ThrowInvalidMask(mask, i);
    for (;;) {
      if (i >= count) ThrowInvalidMask(mask, open);
      if (chars[i] == ']') {
        ++i;
        break;
      }
      // A hyphen makes a range only between two characters; before the closing bracket
      // or right after a range it stands for itself. A range written backwards (z-a)
      // holds nothing.
      TRange range{chars[i], chars[i]};
      if (i + 2 < count && chars[i + 1] == '-' && chars[i + 2] != ']') {
        range.Last = chars[i + 2];
        i += 3;
      } else {
        ++i;
      }
      set.Ranges.push_back(range);
    }
    tokens_.push_back(std::move(set));
  }
}

bool TFileMask::SetContains(const TToken& token, char32_t ch) {
  for (const TRange& range : token.Ranges) {
    if (ch >= range.First && ch <= range.Last) return true;
  }
  return false;
}

bool TFileMask::TokenMatches(const TToken& token, char32_t ch) {
  switch (token.Kind) {
    case TTokenKind::AnyChar:
      return true;
    case TTokenKind::Char:
      return token.Char == FoldAscii(ch);
    case TTokenKind::Set: {
      const char32_t other = OtherAsciiCase(ch);
      const bool in_set = SetContains(token, ch) || (other != ch && SetContains(token, other));
      return in_set != token.Negated;
    }
    case TTokenKind::Star:
      break;
  }
  return false;
}

bool TFileMask::Matches(std::string_view name) const {
  // Every token but a star takes exactly one character, so when a token fails it is
  // enough to let the most recent star take one character more and go on from there:
  // an earlier star could only take characters that the later one can take as well.
  // This bounds the work by name length times mask length.
  size_t token = 0;
  size_t pos = 0;
  size_t after_star = kNoStar;  // token index following the most recent star
  size_t star_end = 0;          // byte offset where that star's run currently ends
  while (pos < name.size()) {
    if (token < tokens_.size() && tokens_[token].Kind == TTokenKind::Star) {
      after_star = ++token;
      star_end = pos;
      continue;
    }
    if (token < tokens_.size()) {
      size_t next = pos;
      if (TokenMatches(tokens_[token], DecodeUtf8At(name, next))) {
        ++token;
        pos = next;
        continue;
      }
    }
    if (after_star == kNoStar) return false;
    DecodeUtf8At(name, star_end);
    pos = star_end;
    token = after_star;
  }
  while (token < tokens_.size() && tokens_[token].Kind == TTokenKind::Star) ++token;
  return token == tokens_.size();
}

}  // namespace quor
