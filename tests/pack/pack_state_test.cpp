#include "pack/pack_state.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

const std::string kHashA(64, 'a');
const std::string kHash0(64, '0');

TFileHash Filled(uint8_t byte) {
  TFileHash hash{};
  hash.fill(byte);
  return hash;
}

TEST(PackState, FormatsOneLinePerFileAndReadsItBack) {
  TPackState state;
  state.Preset = 9;
  state.Entries = {
      {"system\\a.dat", 1024, 1700000000123456789, 0x1A2B3C4Du, 0xFFFFFFFFu, Filled(0xAA)},
      {"данные\\Карта мира.dat", 0, -86400, 0, 0x00000001u, Filled(0)},
  };
  const std::string text = FormatPackState(state);
  EXPECT_EQ(text,
            "quorpack-state 2\n"
            "preset 9\n"
            "system\\a.dat|1024|1700000000123456789|1A2B3C4D|FFFFFFFF|" +
                kHashA +
                "\n"
                "данные\\Карта мира.dat|0|-86400|00000000|00000001|" +
                kHash0 + "\n");
  EXPECT_EQ(ParsePackState(text), state);
}

TEST(PackState, AnEmptyBuildHasOnlyTheHeader) {
  const TPackState state{6, {}};
  EXPECT_EQ(FormatPackState(state), "quorpack-state 2\npreset 6\n");
  EXPECT_EQ(ParsePackState("quorpack-state 2\npreset 6\n"), state);
}

TEST(PackState, ReadsTheFormatWithoutHashes) {
  const std::optional<TPackState> state =
      ParsePackState("quorpack-state 1\npreset 6\nsystem\\a.dat|1024|17|1A2B3C4D|5E6F7081\n");
  ASSERT_TRUE(state);
  const TPackState expected{6, {{"system\\a.dat", 1024, 17, 0x1A2B3C4Du, 0x5E6F7081u, {}}}};
  EXPECT_EQ(*state, expected);
}

TEST(PackState, RefusesAnythingItDidNotWrite) {
  struct TCase {
    const char* what;
    std::string text;
  };
  const std::string v2 = "quorpack-state 2\npreset 6\n";
  const std::string v1 = "quorpack-state 1\npreset 6\n";
  const TCase kCases[] = {
      {"empty", ""},
      {"header only", "quorpack-state 2\n"},
      {"other format version", "quorpack-state 3\npreset 6\n"},
      {"preset missing", "quorpack-state 2\na|1|2|00000000|00000000|" + kHashA + "\n"},
      {"preset not a number", "quorpack-state 2\npreset six\n"},
      {"last line cut short", v2 + "a|1|2|00000000|00000000|" + kHashA.substr(5)},
      {"hash missing", v2 + "a|1|2|00000000|00000000\n"},
      {"hash empty", v2 + "a|1|2|00000000|00000000|\n"},
      {"hash short", v2 + "a|1|2|00000000|00000000|" + kHashA.substr(1) + "\n"},
      {"hash not hexadecimal", v2 + "a|1|2|00000000|00000000|" + std::string(64, 'g') + "\n"},
      {"field too many", v2 + "a|1|2|00000000|00000000|" + kHashA + "|" + kHashA + "\n"},
      {"hash in the version without hashes", v1 + "a|1|2|00000000|00000000|" + kHashA + "\n"},
      {"field missing", v1 + "a|1|2|00000000\n"},
      {"negative size", v2 + "a|-1|2|00000000|00000000|" + kHashA + "\n"},
      {"size with a sign", v2 + "a|+1|2|00000000|00000000|" + kHashA + "\n"},
      {"size not decimal", v2 + "a|0x10|2|00000000|00000000|" + kHashA + "\n"},
      {"time with spaces", v2 + "a|1| 2|00000000|00000000|" + kHashA + "\n"},
      {"short checksum", v2 + "a|1|2|0|00000000|" + kHashA + "\n"},
      {"checksum not hexadecimal", v2 + "a|1|2|0000000G|00000000|" + kHashA + "\n"},
      {"empty name", v2 + "|1|2|00000000|00000000|" + kHashA + "\n"},
      {"name leaving the folder", v2 + "..\\a|1|2|00000000|00000000|" + kHashA + "\n"},
      {"absolute name", v2 + "/etc/a|1|2|00000000|00000000|" + kHashA + "\n"},
      {"carriage return line end", "quorpack-state 2\r\npreset 6\r\n"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParsePackState(c.text), std::nullopt);
  }
}

}  // namespace
}  // namespace quor
