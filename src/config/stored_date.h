#pragma once
// The text form of dates in the registry: "dd.mm.yyyy", followed by " hh:nn:ss" (24-hour
// clock) unless the time of day is exactly midnight. Milliseconds are never written.

#include <string>
#include <string_view>

#include "shell/date_time.h"

namespace quor {

struct TStoredDateFormat {
  static std::string Format(TDateTime value);
  // Reads "d.m.yyyy" with an optional " h:n" or " h:n:s" (one or two digits each, spaces
  // around the whole text allowed); a date alone means midnight. Throws
  // std::runtime_error("'<text>' is not a valid date and time") for anything else.
  static TDateTime Parse(std::string_view text);
};

inline constexpr TStoredDateFormat StoredDateFormat{};

}  // namespace quor
