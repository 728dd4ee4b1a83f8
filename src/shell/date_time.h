#pragma once
// Date-times are floating-point day counts since 30 December 1899 in local time,
// the fraction being the time of day. 0 means "never" for stored dates.

#include <cstdint>

namespace quor {

using TDateTime = double;

struct TDateTimeParts {
  int Year = 0;
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
};

// False (and `out` untouched) when a part is out of range (years 1 to 9999).
bool TryEncodeDateTime(const TDateTimeParts& parts, TDateTime& out);

// Splits a date-time; the time of day is rounded to the nearest millisecond.
TDateTimeParts DecodeDateTime(TDateTime value);

// Packed MS-DOS form (date in the high half); -1 outside the years 1980 to 2107.
int32_t PackDosDateTime(const TDateTimeParts& parts);

// The current local time.
TDateTime NowLocal();

// The offset of local time from UTC in force now (standard or daylight), in minutes.
int CurrentUtcOffsetMinutes();

}  // namespace quor
