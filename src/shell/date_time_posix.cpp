/*
 * Reads the system clock and time zone through the C library, taking seconds and milliseconds from
 * one reading so they agree.
 */
#include <sys/time.h>

#include <ctime>

#include "shell/date_time.h"

namespace quor {

TDateTime NowLocal() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TDateTime result = 0;
  TryEncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                     local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000)},
                    result);
  // Stays 0 if the fields are refused, as a leap second of 60 would be.
  return result;
}

int CurrentUtcOffsetMinutes() {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  return static_cast<int>(local.tm_gmtoff / 60);
}

}  // namespace quor
