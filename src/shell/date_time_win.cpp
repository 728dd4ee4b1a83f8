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

}  // namespace quor
