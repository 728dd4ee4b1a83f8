#include "pack/pack_state.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

TEST(PackState, FormatsOneLinePerFileAndReadsItBack) {
  TPackState state;
  state.Preset = 9;
  state.Entries = {
      {"system\\a.dat", 1024, 1700000000123456789, 0x1A2B3C4Du, 0xFFFFFFFFu},
      {"данные\\Карта мира.dat", 0, -86400, 0, 0x00000001u},
  };
  const std::string text = FormatPackState(state);
  EXPECT_EQ(text,
            "quorpack-state 1\n"
            "preset 9\n"
            "system\\a.dat|1024|1700000000123456789|1A2B3C4D|FFFFFFFF\n"
            "данные\\Карта мира.dat|0|-86400|00000000|00000001\n");
  EXPECT_EQ(ParsePackState(text), state);
}

TEST(PackState, AnEmptyBuildHasOnlyTheHeader) {
  const TPackState state{6, {}};
  EXPECT_EQ(FormatPackState(state), "quorpack-state 1\npreset 6\n");
  EXPECT_EQ(ParsePackState("quorpack-state 1\npreset 6\n"), state);
}

TEST(PackState, RefusesAnythingItDidNotWrite) {
  struct TCase {
    const char* what;
    const char* text;
  };
  const TCase kCases[] = {
      {"empty", ""},
      {"header only", "quorpack-state 1\n"},
      {"other format version", "quorpack-state 2\npreset 6\n"},
      {"preset missing", "quorpack-state 1\na|1|2|00000000|00000000\n"},
      {"preset not a number", "quorpack-state 1\npreset six\n"},
      {"last line cut short", "quorpack-state 1\npreset 6\na|1|2|00000000|0000"},
      {"field missing", "quorpack-state 1\npreset 6\na|1|2|00000000\n"},
      {"field too many", "quorpack-state 1\npreset 6\na|1|2|00000000|00000000|00000000\n"},
      {"negative size", "quorpack-state 1\npreset 6\na|-1|2|00000000|00000000\n"},
      {"size with a sign", "quorpack-state 1\npreset 6\na|+1|2|00000000|00000000\n"},
      {"size not decimal", "quorpack-state 1\npreset 6\na|0x10|2|00000000|00000000\n"},
      {"time with spaces", "quorpack-state 1\npreset 6\na|1| 2|00000000|00000000\n"},
      {"short checksum", "quorpack-state 1\npreset 6\na|1|2|0|00000000\n"},
      {"checksum not hexadecimal", "quorpack-state 1\npreset 6\na|1|2|0000000G|00000000\n"},
      {"empty name", "quorpack-state 1\npreset 6\n|1|2|00000000|00000000\n"},
      {"name leaving the folder", "quorpack-state 1\npreset 6\n..\\a|1|2|00000000|00000000\n"},
      {"absolute name", "quorpack-state 1\npreset 6\n/etc/a|1|2|00000000|00000000\n"},
      {"carriage return line end", "quorpack-state 1\r\npreset 6\r\n"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParsePackState(c.text), std::nullopt);
  }
}

}  // namespace
}  // namespace quor
