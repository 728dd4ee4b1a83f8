/*
 * Converts between calendar fields and a day count by going through whole days since 1 January of
 * year 1. Encoding subtracts the epoch's own count from the date's; decoding adds it back and
 * peels off spans of 400, 100, 4 and 1 years, then months. TryEncodeDateTime checks every field,
 * while PackDosDateTime checks only the year and takes the rest as valid.
 */
#include "shell/date_time.h"

#include <cmath>

namespace quor {
namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 0001-01-01 to the given date (proleptic Gregorian calendar).
int64_t DaysFromCivilStart(int year, int month, int day) {
  const int64_t y = year - 1;
  int64_t days = y * 365 + y / 4 - y / 100 + y / 400;
  for (int m = 1; m < month; ++m) days += DaysInMonth(year, m);
  return days + day - 1;
}

// Comes to 693593: 693230 days for the 1898 full years, 334 up to December and 29 within it.
const int64_t kEpochOffset = DaysFromCivilStart(1899, 12, 30);

}  // namespace

bool TryEncodeDateTime(const TDateTimeParts& p, TDateTime& out) {
  // The month is tested before DaysInMonth uses it as an array index, so this order must stay.
  if (p.Year < 1 || p.Year > 9999 || p.Month < 1 || p.Month > 12 || p.Day < 1 ||
      p.Day > DaysInMonth(p.Year, p.Month) || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 ||
      p.Minute > 59 || p.Second < 0 || p.Second > 59 || p.Millisecond < 0 ||
      p.Millisecond > 999)
    return false;
  const double days = static_cast<double>(DaysFromCivilStart(p.Year, p.Month, p.Day) - kEpochOffset);
  // 18:00 on 29 December 1899 is day -1 with time 0.75, stored as -1.75.
  const double time =
      (((p.Hour * 60.0 + p.Minute) * 60.0 + p.Second) * 1000.0 + p.Millisecond) / kMillisecondsPerDay;
  // Before the epoch the fraction still counts forward from midnight.
  out = days >= 0 ? days + time : days - time;
  return true;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  double whole = std::trunc(value);
  double fraction = std::fabs(value - whole);
  int64_t ms = std::llround(fraction * kMillisecondsPerDay);
  if (ms >= static_cast<int64_t>(kMillisecondsPerDay)) {
    ms -= static_cast<int64_t>(kMillisecondsPerDay);
    whole += value >= 0 ? 1 : -1;
  }
  int64_t days = static_cast<int64_t>(whole) + kEpochOffset;  // days since 0001-01-01

  TDateTimeParts parts;
  // Civil date from a day count (400-year cycles of 146097 days).
  int64_t year = 1 + 400 * (days / 146097);
  days %= 146097;
  int64_t centuries = days / 36524;
  // The last day of a 400-year cycle divides to 4. For 31 December 2000 the remainder is 146096;
  // capping at 3 leads on to 1997, and the same cap on years below gives 2000 with 365 days left.
  if (centuries == 4) centuries = 3;
  year += 100 * centuries;
  days -= centuries * 36524;
  year += 4 * (days / 1461);
  days %= 1461;
  int64_t years = days / 365;
  if (years == 4) years = 3;
  year += years;
  days -= years * 365;
  parts.Year = static_cast<int>(year);
  parts.Month = 1;
  // The year must be set first, as February depends on it. With 59 days left in a leap year,
  // January takes 31 and the remaining 28 give 29 February.
  while (days >= DaysInMonth(parts.Year, parts.Month)) {
    days -= DaysInMonth(parts.Year, parts.Month);
    ++parts.Month;
  }
  parts.Day = static_cast<int>(days) + 1;
  parts.Millisecond = static_cast<int>(ms % 1000);
  ms /= 1000;
  parts.Second = static_cast<int>(ms % 60);
  ms /= 60;
  parts.Minute = static_cast<int>(ms % 60);
  parts.Hour = static_cast<int>(ms / 60);
  return parts;
}

int32_t PackDosDateTime(const TDateTimeParts& p) {
  // Seven bits hold the year, hence 1980 + 127. From 2044 on the top bit is set and valid results
  // are negative, so callers must compare with -1 exactly.
  if (p.Year < 1980 || p.Year > 2107) return -1;
  const uint32_t date = (static_cast<uint32_t>(p.Year - 1980) << 9) |
                        (static_cast<uint32_t>(p.Month) << 5) | static_cast<uint32_t>(p.Day);
  const uint32_t time = (static_cast<uint32_t>(p.Hour) << 11) |
                        (static_cast<uint32_t>(p.Minute) << 5) |
                        static_cast<uint32_t>(p.Second / 2);
  return static_cast<int32_t>((date << 16) | time);
}

}  // namespace quor
