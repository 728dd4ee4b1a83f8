/*
 * Reads the local clock and the time zone rules from Windows and converts them to the program's
 * own forms.
 */
#include <windows.h>

#include "shell/date_time.h"

namespace quor {

TDateTime NowLocal() {
  SYSTEMTIME local{};
  GetLocalTime(&local);
  TDateTime result = 0;
  TryEncodeDateTime({local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute,
                     local.wSecond, local.wMilliseconds},
                    result);
  return result;
}

int CurrentUtcOffsetMinutes() {
  TIME_ZONE_INFORMATION zone{};
  LONG bias = 0;
  switch (GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_DAYLIGHT:
      bias = zone.Bias + zone.DaylightBias;
      break;
    case TIME_ZONE_ID_STANDARD:
      bias = zone.Bias + zone.StandardBias;
      break;
    case TIME_ZONE_ID_UNKNOWN:
      bias = zone.Bias;
      break;
    default:
      return 0;
  }
  // Windows defines the bias as UTC minus local time, so the sign is turned: a bias of -180 gives
  // +180 minutes.
  return static_cast<int>(-bias);
}

}  // namespace quor
