#pragma once
// JSON objects for scripts that read the console programs' output (--json): built field by
// field in the order given, written as one line each. Output only: the programs read no
// JSON.
//
// Every line is valid JSON (RFC 8259) whatever a text holds: quotes, backslashes and
// control characters are escaped (\", \\, \n, \r, \t, \b, \f, else \u00XX), and a byte
// that is not part of a well-formed UTF-8 sequence (a file name in another encoding, say)
// is written as \ufffd, the replacement character. Everything else stays as it is, UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor {

// `text` as a JSON string, quotes included.
std::string JsonString(std::string_view text);

class TJsonObject {
 public:
  TJsonObject& Text(std::string_view key, std::string_view value);
  TJsonObject& Number(std::string_view key, int64_t value);
  // Written as null when there is none.
  TJsonObject& Number(std::string_view key, std::optional<int64_t> value);
  TJsonObject& Unsigned(std::string_view key, uint64_t value);
  // With `decimals` digits after the point; null when not finite.
  TJsonObject& Decimal(std::string_view key, double value, int decimals);
  TJsonObject& Flag(std::string_view key, bool value);
  TJsonObject& Null(std::string_view key);
  TJsonObject& Object(std::string_view key, const TJsonObject& value);
  TJsonObject& Texts(std::string_view key, const std::vector<std::string>& values);
  TJsonObject& Objects(std::string_view key, const std::vector<TJsonObject>& values);

  // "{...}"
  std::string Json() const;
  // The same and a line break: one line of output.
  std::string Line() const { return Json() + "\n"; }

 private:
  // The key and its colon, after a comma when a field came before.
  void Key(std::string_view key);

  std::string fields_;
};

}  // namespace quor
