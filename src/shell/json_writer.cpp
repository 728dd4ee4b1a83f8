#include "shell/json_writer.h"

#include <cmath>
#include <cstdio>

#include "shell/codepage_1251.h"

namespace quor {
namespace {

// DecodeUtf8At gives a byte that starts no valid sequence as this plus the byte.
constexpr char32_t kInvalidByteBase = 0xDC00;

void AppendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default:
      break;
  }
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
  out += escape;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t c = DecodeUtf8At(text, pos);
    if (c >= kInvalidByteBase && c <= kInvalidByteBase + 0xFF) {
      out += "\\ufffd";
    } else if (c < 0x20 || c == '"' || c == '\\') {
      AppendEscaped(out, c);
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out + "\"";
}

void TJsonObject::Key(std::string_view key) {
  if (!fields_.empty()) fields_ += ',';
  fields_ += JsonString(key);
  fields_ += ':';
}

TJsonObject& TJsonObject::Text(std::string_view key, std::string_view value) {
  Key(key);
  fields_ += JsonString(value);
  return *this;
}

TJsonObject& TJsonObject::Number(std::string_view key, int64_t value) {
  Key(key);
  fields_ += std::to_string(value);
  return *this;
}

TJsonObject& TJsonObject::Number(std::string_view key, std::optional<int64_t> value) {
  return value ? Number(key, *value) : Null(key);
}

TJsonObject& TJsonObject::Unsigned(std::string_view key, uint64_t value) {
  Key(key);
  fields_ += std::to_string(value);
  return *this;
}

TJsonObject& TJsonObject::Decimal(std::string_view key, double value, int decimals) {
  if (!std::isfinite(value)) return Null(key);
  char number[64];
  std::snprintf(number, sizeof number, "%.*f", decimals, value);
  Key(key);
  fields_ += number;
  return *this;
}

TJsonObject& TJsonObject::Flag(std::string_view key, bool value) {
  Key(key);
  fields_ += value ? "true" : "false";
  return *this;
}

TJsonObject& TJsonObject::Null(std::string_view key) {
  Key(key);
  fields_ += "null";
  return *this;
}

TJsonObject& TJsonObject::Object(std::string_view key, const TJsonObject& value) {
  Key(key);
  fields_ += value.Json();
  return *this;
}

TJsonObject& TJsonObject::Texts(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  fields_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) fields_ += ',';
    fields_ += JsonString(values[i]);
  }
  fields_ += ']';
  return *this;
}

TJsonObject& TJsonObject::Objects(std::string_view key, const std::vector<TJsonObject>& values) {
  Key(key);
  fields_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) fields_ += ',';
    fields_ += values[i].Json();
  }
  fields_ += ']';
  return *this;
}

std::string TJsonObject::Json() const {
  return "{" + fields_ + "}";
}

}  // namespace quor
