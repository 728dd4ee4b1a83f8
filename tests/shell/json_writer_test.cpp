/*
 * Compares JSON text from JsonString and TJsonObject with exact expected output, and checks
 * strings a second time with a small validator written here. The validator shares only IsValidUtf8
 * with the code it includes and judges form, not meaning, so the table pins down which escape is
 * chosen while the byte sweep and random texts only ask for a well-formed string.
 */
#include "shell/json_writer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "shell/codepage_1251.h"

namespace quor {
namespace {

// True when `json` is one JSON string as RFC 8259 has it: quoted, no raw control
// character, only the escapes it defines, and UTF-8 throughout.
bool IsJsonString(const std::string& json) {
  // The size test comes first: a lone quote is both front and back, and would otherwise pass as a
  // whole string.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return false;
  const std::string inner = json.substr(1, json.size() - 2);
  if (!IsValidUtf8(inner)) return false;
  for (size_t i = 0; i < inner.size(); ++i) {
    const auto c = static_cast<unsigned char>(inner[i]);
    // A quote met here has no backslash before it, since escaped ones are skipped below, so it
    // would end the string early.
    if (c < 0x20 || c == '"') return false;
    if (c != '\\') continue;
    // A backslash as the last inner byte would escape the closing quote.
    if (++i >= inner.size()) return false;
    const char escape = inner[i];
    if (std::string_view("\"\\/bfnrt").find(escape) != std::string_view::npos) continue;
    if (escape != 'u' || i + 4 >= inner.size()) return false;
    for (int digit = 1; digit <= 4; ++digit) {
      if (!std::isxdigit(static_cast<unsigned char>(inner[i + static_cast<size_t>(digit)])))
        return false;
    }
    // Steps to the last digit; the loop's own increment then moves past it.
    i += 4;
  }
  return true;
}

TEST(JsonWriter, TextsAreEscapedWhereJsonAsksAndKeptAsTheyAreElsewhere) {
  const struct {
    std::string text;
    const char* json;
  } kCases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"data\\maps\\level1.map", R"("data\\maps\\level1.map")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("nul\0here", 8), R"("nul\u0000here")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
      {"/ stays", R"("/ stays")"},
      {"Привет.txt", "\"Привет.txt\""},
      {"\xF0\x9F\x8E\xAE game", "\"\xF0\x9F\x8E\xAE game\""},
      // Bytes of another encoding (code page 1251's "Привет"), a cut sequence, an overlong
      // form and an encoded surrogate: each byte that is not UTF-8 becomes U+FFFD.
      {"\xCF\xF0\xE8.txt", R"("\ufffd\ufffd\ufffd.txt")"},
      {"end\xD0", R"("end\ufffd")"},
      {"\xC0\xAF", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonString(c.text), c.json);
    EXPECT_TRUE(IsJsonString(JsonString(c.text)));
  }
}

// Whatever bytes a name holds, what is written is a JSON string.
TEST(JsonWriter, AnyBytesMakeAValidString) {
  for (int byte = 0; byte < 256; ++byte) {
    // Built with a count so that byte 0 gives a text of one byte and not an empty one; bytes from
    // 128 up are not UTF-8 on their own.
    const std::string text(1, static_cast<char>(byte));
    EXPECT_TRUE(IsJsonString(JsonString(text))) << byte;
  }
  // The fixed seed repeats the same engine sequence on each run. Lengths go from 0 to 39, fifty
  // rounds of each.
  std::mt19937 random(28);
  std::uniform_int_distribution<int> bytes(0, 255);
  for (int round = 0; round < 2000; ++round) {
    std::string text(static_cast<size_t>(round % 40), '\0');
    for (char& c : text) c = static_cast<char>(bytes(random));
    ASSERT_TRUE(IsJsonString(JsonString(text))) << ::testing::PrintToString(text);
  }
}

TEST(JsonWriter, AnObjectIsItsFieldsInOrderOnOneLine) {
  TJsonObject plan;
  plan.Number("files", 3).Number("free", std::optional<int64_t>());
  TJsonObject first;
  first.Text("name", "a");
  TJsonObject second;
  second.Text("name", "b\n");
  TJsonObject object;
  object.Text("type", "result")
      .Number("bytes", std::numeric_limits<int64_t>::max())
      .Number("negative", int64_t{-5})
      .Number("left", std::optional<int64_t>(7))
      .Unsigned("serial_max", std::numeric_limits<uint64_t>::max())
      .Decimal("seconds", 1.26, 1)
      .Decimal("rate", std::numeric_limits<double>::infinity(), 1)
      .Flag("signed", true)
      .Flag("dry_run", false)
      .Null("serial")
      .Object("plan", plan)
      .Texts("removed", {"x", "y\"z"})
      .Texts("none", {})
      .Objects("skipped", {first, second});
  // An empty optional and an infinite number both become null, 1.26 with one decimal rounds to
  // 1.3, and the largest 64-bit values keep every digit. Line() ends with a newline; Json() below
  // does not.
  EXPECT_EQ(
      object.Line(),
      R"({"type":"result","bytes":9223372036854775807,"negative":-5,"left":7,)"
      R"("serial_max":18446744073709551615,"seconds":1.3,"rate":null,"signed":true,"dry_run":false,"serial":null,)"
      R"("plan":{"files":3,"free":null},"removed":["x","y\"z"],"none":[],)"
      R"("skipped":[{"name":"a"},{"name":"b\n"}]})"
      "\n");
  EXPECT_EQ(TJsonObject().Json(), "{}");
}

}  // namespace
}  // namespace quor
