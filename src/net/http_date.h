#pragma once
// HTTP dates (Last-Modified) in the three forms HTTP/1.1 allows:
//   Sun, 06 Nov 1994 08:49:37 GMT     (RFC 1123)
//   Sunday, 06-Nov-94 08:49:37 GMT    (RFC 850; years below 32 are 20xx)
//   Sun Nov  6 08:49:37 1994          (asctime)
// GMT, UTC and UT are offset 0, a numeric zone +hhmm / -hhmm is honoured, no zone is 0.
// Parts that cannot be found default to 1980, January, day 1, 00:00:00.

#include <string>
#include <string_view>

#include "shell/date_time.h"

namespace quor {

// The instant as a UTC date-time. An empty text gives 0.
TDateTime ParseHttpDateUtc(std::string_view text);

// The same instant in local time, shifted by the offset from UTC in force now (not the
// one that applied at that date). An empty text gives 0.
TDateTime ParseHttpDateLocal(std::string_view text);

// A UTC date-time in the RFC 1123 form, whole seconds (a fraction is dropped, so the date
// sent is never later than the one held). Empty outside the years 1900 to 9999 and for a
// value that is no date at all.
std::string FormatHttpDateUtc(TDateTime utc);

// The same for a local date-time, shifted back by the offset from UTC in force now: the
// inverse of ParseHttpDateLocal.
std::string FormatHttpDateLocal(TDateTime local);

}  // namespace quor
