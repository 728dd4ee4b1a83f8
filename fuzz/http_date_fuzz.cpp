// HTTP dates: whatever the text, the result is a finite date, and the local form is the
// same instant shifted by the current offset.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "net/http_date.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quor::TDateTime utc = quor::ParseHttpDateUtc(text);
  const quor::TDateTime local = quor::ParseHttpDateLocal(text);
  QUOR_FUZZ_CHECK(std::isfinite(utc) && std::isfinite(local));
  if (utc != 0) {
    QUOR_FUZZ_CHECK(std::fabs(local - utc - quor::CurrentUtcOffsetMinutes() / 1440.0) < 1e-6);
  }
  return 0;
}
