/*
 * Converts between HTTP date text and day-count date-times, in UTC or shifted to local time.
 * Parsing cuts the text into words and tells a word's role by its shape (a colon, a sign, digits,
 * letters), not its place, so one loop reads the different date forms and passes over what it does
 * not recognise. Formatting checks the range, decodes the value and prints it with fixed names.
 * The local variants wrap the UTC ones and shift by the current offset.
 */
#include "net/http_date.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/text_utils.h"

namespace quor {
namespace {

// Sunday is index 0, which the weekday arithmetic in FormatHttpDateUtc relies on.
constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// 1900-01-01 and 9999-12-31 as day counts.
constexpr TDateTime kFirstFormatted = 2;
// This is the first day past the range, so it is compared with >=: 2958465.5, noon on 9999-12-31,
// still passes.
constexpr TDateTime kPastLastFormatted = 2958466;

// Lower case, because the parser lowers a word before comparing its first three letters.
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Callers check AllDigits first. Reading at most six digits keeps the int from overflowing on a
// long run.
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
    // The dashes in "06-Nov-94" separate, while the one in "08:49:37 -0500" is kept, since it
    // follows a word with a colon and precedes a digit.
    const bool zone_sign = (c == '+' || c == '-') && current.empty() && i + 1 < text.size() &&
                           text[i + 1] >= '0' && text[i + 1] <= '9' && !tokens.empty() &&
                           tokens.back().find(':') != std::string::npos;
    if (c == ' ' || c == '\t' || c == ',' || (c == '-' && !zone_sign)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is emptied before the next word.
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
      // "+0530" gives 530, then 5 * 60 + 30 = 330 minutes, which the return subtracts to get back
      // to UTC.
      const int value = ToNumber(token.substr(1));
      zone_minutes = (value / 100) * 60 + value % 100;
      if (token[0] == '-') zone_minutes = -zone_minutes;
    } else if (AllDigits(token)) {
      const int value = ToNumber(token);
      // Three or more digits are a year. Of the shorter numbers the first is the day, a later one
      // the year: 94 becomes 1994, 06 becomes 2006.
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
  // If the parts do not form a date, all of them are dropped for the default, not just the bad
  // one.
  if (!TryEncodeDateTime(parts, result)) {
    parts = {1980, 1, 1, 0, 0, 0, 0};
    TryEncodeDateTime(parts, result);
  }
  return result - zone_minutes / 1440.0;
}

TDateTime ParseHttpDateLocal(std::string_view text) {
  const TDateTime utc = ParseHttpDateUtc(text);
  // 0 stands for an empty text and must not be shifted into something that looks like a date.
  if (utc == 0) return 0;
  return utc + CurrentUtcOffsetMinutes() / 1440.0;
}

std::string FormatHttpDateUtc(TDateTime utc) {
  if (!std::isfinite(utc) || utc < kFirstFormatted || utc >= kPastLastFormatted) return {};
  const TDateTimeParts parts = DecodeDateTime(utc);
  // Day 0 (30 December 1899) was a Saturday. The parts may have rounded up to the next
  // day (23:59:59.9995), so the weekday follows them, not the value.
  TDateTime day = 0;
  if (!TryEncodeDateTime({parts.Year, parts.Month, parts.Day, 0, 0, 0, 0}, day)) return {};
  // For 6 November 1994 the day is 34644, and (34644 + 6) % 7 = 0, Sunday. The range check above
  // keeps the index from going negative.
  const auto weekday = static_cast<size_t>((static_cast<int64_t>(day) + 6) % 7);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[weekday],
                parts.Day, kMonthNames[static_cast<size_t>(parts.Month - 1)], parts.Year,
                parts.Hour, parts.Minute, parts.Second);
  return text;
}

std::string FormatHttpDateLocal(TDateTime local) {
  return FormatHttpDateUtc(local - CurrentUtcOffsetMinutes() / 1440.0);
}

}  // namespace quor
