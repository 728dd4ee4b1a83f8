/*
 * Pins the text form of the pack state in both directions: FormatPackState writes format 3, and
 * ParsePackState reads formats 1, 2 and 3 into the same structure. What an older format lacks
 * comes back as its default. The parser is strict: text that strays from the format in a single
 * field is refused whole, as std::nullopt, so a caller gets no half-read state. Changing a
 * separator, a digit count or the line order breaks the exact strings here.
 */
#include "pack/pack_state.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

// 64 hexadecimal digits stand for 32 bytes of 0xAA, the value Filled(0xAA) builds.
const std::string kHashA(64, 'a');
const std::string kHash0(64, '0');

TFileHash Filled(uint8_t byte) {
  TFileHash hash{};
  hash.fill(byte);
  return hash;
}

// The values sit at the edges: a time that needs 64 bits, a negative time, a size of 0, and CRCs
// whose leading zeros must be kept, as 0x00000002 becomes 00000002. Checksums print in upper case,
// hashes in lower case. History lines start with '|', which no file line can, since an empty name
// is refused; they belong to the file line above them.
TEST(PackState, FormatsOneLinePerFileAndItsHistoryAndReadsItBack) {
  TPackState state;
  state.Preset = 9;
  state.Publication = 12;
  state.Entries = {
      {"system\\a.dat",
       1024,
       1700000000123456789,
       0x1A2B3C4Du,
       0xFFFFFFFFu,
       Filled(0xAA),
       {{0x0BADF00Du, 1000, 11}, {0x00000002u, 0, 9}},
       {{0x0BADF00Du, 11, 345, 0x9ABCDEF0u}}},
      {"данные\\Карта мира.dat", 0, -86400, 0, 0x00000001u, Filled(0)},
  };
  const std::string text = FormatPackState(state);
  EXPECT_EQ(text,
            "quorpack-state 3\n"
            "preset 9\n"
            "publication 12\n"
            "system\\a.dat|1024|1700000000123456789|1A2B3C4D|FFFFFFFF|" +
                kHashA +
                "\n"
                "|older|0BADF00D|1000|11\n"
                "|older|00000002|0|9\n"
                "|delta|0BADF00D|11|345|9ABCDEF0\n"
                "данные\\Карта мира.dat|0|-86400|00000000|00000001|" +
                kHash0 + "\n");
  EXPECT_EQ(ParsePackState(text), state);
}

// No files is a valid state, as long as the preset and publication lines are there.
TEST(PackState, AnEmptyBuildHasOnlyTheHeader) {
  const TPackState state{6, 0, {}};
  EXPECT_EQ(FormatPackState(state), "quorpack-state 3\npreset 6\npublication 0\n");
  EXPECT_EQ(ParsePackState("quorpack-state 3\npreset 6\npublication 0\n"), state);
}

// Format 2 has no publication line, so the number comes back as 0 and both history lists stay
// empty.
TEST(PackState, ReadsTheFormatWithoutHistory) {
  const std::optional<TPackState> state = ParsePackState(
      "quorpack-state 2\npreset 6\nsystem\\a.dat|1024|17|1A2B3C4D|5E6F7081|" + kHashA + "\n");
  ASSERT_TRUE(state);
  const TPackState expected{
      6, 0, {{"system\\a.dat", 1024, 17, 0x1A2B3C4Du, 0x5E6F7081u, Filled(0xAA)}}};
  EXPECT_EQ(*state, expected);
}

// Format 1 lines end after the second checksum, so the hash stays at its default.
TEST(PackState, ReadsTheFormatWithoutHashes) {
  const std::optional<TPackState> state =
      ParsePackState("quorpack-state 1\npreset 6\nsystem\\a.dat|1024|17|1A2B3C4D|5E6F7081\n");
  ASSERT_TRUE(state);
  const TPackState expected{6, 0, {{"system\\a.dat", 1024, 17, 0x1A2B3C4Du, 0x5E6F7081u, {}}}};
  EXPECT_EQ(*state, expected);
}

TEST(PackState, RefusesAnythingItDidNotWrite) {
  struct TCase {
    const char* what;
    std::string text;
  };
  const std::string v3 = "quorpack-state 3\npreset 6\npublication 4\n";
  const std::string v2 = "quorpack-state 2\npreset 6\n";
  const std::string v1 = "quorpack-state 1\npreset 6\n";
  // Ends with a line break, so a history line appended to it attaches to this file.
  const std::string file = "a|1|2|00000000|00000000|" + kHashA + "\n";
  // Some cases are near misses that a lenient number parser would accept, such as '+1' for a size
  // or ' 2' for a time. The line cut short has 59 hash digits and no line break. Two deltas from
  // base 0000000A are refused although each line is well formed, so a base names at most one delta
  // per file.
  const TCase kCases[] = {
      {"empty", ""},
      {"header only", "quorpack-state 2\n"},
      {"other format version", "quorpack-state 4\npreset 6\npublication 4\n"},
      {"publication missing", "quorpack-state 3\npreset 6\n" + file},
      {"publication not a number", "quorpack-state 3\npreset 6\npublication -1\n"},
      {"older version before any file", v3 + "|older|00000000|1|2\n"},
      {"older version in the format without history", v2 + file + "|older|00000000|1|2\n"},
      {"older version with a short CRC", v3 + file + "|older|0|1|2\n"},
      {"older version with a negative size", v3 + file + "|older|00000000|-1|2\n"},
      {"older version without its publication", v3 + file + "|older|00000000|1\n"},
      {"delta with a field missing", v3 + file + "|delta|00000000|1|2\n"},
      {"delta with a field too many", v3 + file + "|delta|00000000|1|2|00000000|0\n"},
      {"delta with a negative size", v3 + file + "|delta|00000000|1|-2|00000000\n"},
      {"two deltas from one base",
       v3 + file + "|delta|0000000A|1|2|00000000\n|delta|0000000A|3|4|00000000\n"},
      {"unknown history line", v3 + file + "|other|00000000|1|2\n"},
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
