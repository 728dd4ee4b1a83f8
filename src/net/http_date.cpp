#include "net/http_date.h"

#include <array>
#include <string>
#include <vector>

#include "shell/text_utils.h"

namespace quor {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int ToNumber(std::string_view digits) {
  int value = 0;
  for (const char c : digits.substr(0, 6)) value = value * 10 + (c - '0');
  return value;
}

// Words split at blanks, commas and dashes; a sign that starts a numeric zone is kept.
std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool zone_sign = (c == '+' || c == '-') && current.empty() && i + 1 < text.size() &&
                           text[i + 1] >= '0' && text[i + 1] <= '9' && !tokens.empty() &&
                           tokens.back().find(':') != std::string::npos;
    if (c == ' ' || c == '\t' || c == ',' || (c == '-' && !zone_sign)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));
  return tokens;
}

}  // namespace

TDateTime ParseHttpDateUtc(std::string_view text) {
  const std::string_view trimmed = StripAsciiWhitespace(text);
  if (trimmed.empty()) return 0;

  TDateTimeParts parts{1980, 1, 1, 0, 0, 0, 0};
  int zone_minutes = 0;
  bool have_day = false;
  for (const std::string& token : Tokens(trimmed)) {
    const std::string lower = AsciiLowerCopy(token);
    if (token.find(':') != std::string::npos) {
      const std::vector<std::string> clock = SplitText(':', token);
      if (clock.size() >= 3 && AllDigits(clock[1]) && AllDigits(clock[2])) {
        parts.Hour = ToNumber(clock[1]);
        parts.Minute = ToNumber(clock[2]);
        if (clock.size() >= 4 && AllDigits(clock[3])) parts.Second = ToNumber(clock[3]);
      }
    } else if ((token[0] == '+' || token[0] == '-') && token.size() == 5 &&
               AllDigits(token.substr(1))) {
      const int value = ToNumber(token.substr(1));
      zone_minutes = (value / 100) * 60 + value % 100;
      if (token[0] == '-') zone_minutes = -zone_minutes;
    } else if (AllDigits(token)) {
      const int value = ToNumber(token);
      if (token.size() >= 3) {
        parts.Year = value;
      } else if (!have_day) {
        parts.Day = value;
        have_day = true;
      } else {
        parts.Year = value < 32 ? 2000 + value : 1900 + value;
      }
    } else if (lower.size() >= 3) {
      for (size_t m = 0; m < kMonths.size(); ++m) {
        if (lower.compare(0, 3, kMonths[m]) == 0) {
          parts.Month = static_cast<int>(m) + 1;
          break;
        }
      }
    }
  }
  TDateTime result = 0;
  if (!TryEncodeDateTime(parts, result)) {
    parts = {1980, 1, 1, 0, 0, 0, 0};
    TryEncodeDateTime(parts, result);
  }
  return result - zone_minutes / 1440.0;
}

TDateTime ParseHttpDateLocal(std::string_view text) {
  const TDateTime utc = ParseHttpDateUtc(text);
  if (utc == 0) return 0;
  return utc + CurrentUtcOffsetMinutes() / 1440.0;
}

}  // namespace quor
