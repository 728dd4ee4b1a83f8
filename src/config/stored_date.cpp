/*
 * Converts dates to fixed-width text and back. Parse is one cursor moving left to right:
 * ReadNumber and Expect advance a shared position past what they accept, so the short-circuited
 * calls follow the order of the text. No range is checked here; a month of 13 reads as a number
 * and goes on to TryEncodeDateTime, whose refusal ends in the same exception as a syntax error.
 */
#include "config/stored_date.h"

#include <cstdio>
#include <stdexcept>

namespace quor {
namespace {

[[noreturn]] void ThrowInvalidDate(std::string_view text) {
  throw std::runtime_error("'" + std::string(text) + "' is not a valid date and time");
}

// Reads 1 to `max_digits` decimal digits at `pos`.
bool ReadNumber(std::string_view text, size_t& pos, int max_digits, int& value) {
  // A surplus digit stays unread for the next step to refuse: in "123.1.2020" the day reads as 12,
  // then '3' stands where '.' is due.
  int digits = 0;
  value = 0;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < max_digits) {
    value = value * 10 + (text[pos++] - '0');
    ++digits;
  }
  return digits > 0;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::string TStoredDateFormat::Format(TDateTime value) {
  const TDateTimeParts p = DecodeDateTime(value);
  char buffer[32];
  if (p.Hour == 0 && p.Minute == 0 && p.Second == 0) {
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d", p.Day, p.Month, p.Year);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d:%02d", p.Day, p.Month, p.Year,
                  p.Hour, p.Minute, p.Second);
  }
  return buffer;
}

TDateTime TStoredDateFormat::Parse(std::string_view text) {
  size_t pos = 0;
  size_t end = text.size();
  while (pos < end && text[pos] == ' ') ++pos;
  while (end > pos && text[end - 1] == ' ') --end;
  // Only the end is cut. Leading spaces stay, so pos, already past them, is valid in body too.
  const std::string_view body = text.substr(0, end);

  TDateTimeParts parts;
  if (!ReadNumber(body, pos, 2, parts.Day) || !Expect(body, pos, '.') ||
      !ReadNumber(body, pos, 2, parts.Month) || !Expect(body, pos, '.') ||
      !ReadNumber(body, pos, 4, parts.Year))
    ThrowInvalidDate(text);
  if (pos < body.size()) {
    if (!Expect(body, pos, ' ')) ThrowInvalidDate(text);
    while (pos < body.size() && body[pos] == ' ') ++pos;
    if (!ReadNumber(body, pos, 2, parts.Hour) || !Expect(body, pos, ':') ||
        !ReadNumber(body, pos, 2, parts.Minute))
      ThrowInvalidDate(text);
    // Seconds are optional as a unit: "10:5" passes, "10:5:" does not.
    if (pos < body.size() && (!Expect(body, pos, ':') || !ReadNumber(body, pos, 2, parts.Second)))
      ThrowInvalidDate(text);
    if (pos != body.size()) ThrowInvalidDate(text);
  }
  TDateTime result = 0;
  if (!TryEncodeDateTime(parts, result)) ThrowInvalidDate(text);
  return result;
}

}  // namespace quor
