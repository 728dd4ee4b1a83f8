/*
 * Feeds XML documents to the patch list reader through a memory stream and looks up what arrives
 * in the map. The input falls into three outcomes: entries that are stored, extras that are
 * dropped while their entry stands, and errors that refuse the whole document with a
 * std::runtime_error. The exact message texts are checked too, as are the limits on tag count and
 * nesting. Each case reads into its own map, so no entry carries over to the next.
 */
#include "patch/patch_list.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "trust/strong_hash.h"

namespace quor {
namespace {

// Reads the document from its first byte. An exception from the reader passes through to the
// caller, which the tests of refused documents rely on.
void Read(std::string_view document, TPatchMap& map) {
  TMemoryStream stream(document);
  ReadPatchList(stream, map);
}

TEST(ReadPatchList, ReadsEveryArchiveEntry) {
  TPatchMap map;
  Read(R"(<?xml version="1.0" encoding="utf-8"?>
<list version="3">
  <archive filename="system\a.dat" original="1a2B3c4D" size="1024" checksum="0000ABCD"/>
  <archive filename="game.exe" original="FFFFFFFF" size="0" checksum="80000000">ignored<x/></archive>
  <archive filename="b.dat" original="1" size="3" checksum="2"
           blake2b="BDDD813C634239723171EF3FEE98579B94964E3BB1CB3E427262C8C068D52319"/>
</list>)",
       map);
  // The text and the child element inside the second archive must neither fail the read nor count
  // as entries.
  ASSERT_EQ(map.Count(), 3u);

  // Whole items are compared, so fields whose attributes are absent, such as the archive's size,
  // the deltas and the strong hash, must keep their defaults. The hexadecimal digits come in mixed
  // case: 1a2B3c4D reads as 0x1A2B3C4D.
  TPatchItem expected_a;
  expected_a.Checksum = 0x0000ABCDu;
  expected_a.Original = {"system\\a.dat", 0x1A2B3C4Du, 1024, 0};
  // The lookup ignores Latin case, while the archive name below keeps the spelling of the
  // document.
  ASSERT_NE(map.GetValue("SYSTEM\\A.DAT"), nullptr);
  EXPECT_EQ(*map.GetValue("SYSTEM\\A.DAT"), expected_a);
  EXPECT_EQ(map.GetValue("SYSTEM\\A.DAT")->ArchiveName(), "system\\a.dat.lzma");

  TPatchItem expected_exe;
  expected_exe.Checksum = 0x80000000u;
  expected_exe.Original = {"game.exe", 0xFFFFFFFFu, 0, 0};
  ASSERT_NE(map.GetValue("game.exe"), nullptr);
  EXPECT_EQ(*map.GetValue("game.exe"), expected_exe);
  EXPECT_EQ(map.GetValue("game.exe")->ArchiveName(), "game.exe.lzma");

  const TPatchItem* hashed = map.GetValue("b.dat");
  ASSERT_NE(hashed, nullptr);
  // The 64 digits must decode to what HashBytes gives for the three bytes "abc", which ties the
  // attribute's byte order to the hash function's own output.
  EXPECT_EQ(hashed->StrongHash, HashBytes("abc"));
}

// Deltas and the archive's size are extras: a malformed or repeated delta is left out and
// the entry stands; a malformed size is an entry's error like any other number's.
TEST(ReadPatchList, DeltasAndTheArchiveSizeAreReadAndBadDeltasLeftOut) {
  TPatchMap map;
  Read(R"(<list>
  <archive filename="a.dat" original="1" size="10" checksum="2" packed="700">
    <delta base="0F1E2D3C" size="120" checksum="4B5A6978"/>
    <delta base="0f1e2d3c" size="99" checksum="1"/>
    <delta base="nothex" size="5" checksum="1"/>
    <delta base="5" size="-3" checksum="1"/>
    <delta base="6" size="0" checksum="1"/>
    <delta base="7" size="3"/>
    <delta base="AA" size="8" checksum="BB"/>
  </archive>
  <archive filename="b.dat" original="1" size="10" checksum="2"/>
</list>)",
       map);
  const TPatchItem* a = map.GetValue("a.dat");
  ASSERT_NE(a, nullptr);
  // The attribute `packed` fills the item's Size; the attribute `size` goes to Original.Size
  // instead.
  EXPECT_EQ(a->Size, 700);
  // Two of the seven deltas remain. The second repeats the first one's base in lower case, and the
  // next four fail on a base that is not hexadecimal, a negative size, a zero size and a missing
  // checksum. The good one after them is still read.
  EXPECT_EQ(a->Deltas, (std::vector<TDeltaItem>{{0x0F1E2D3Cu, 120, 0x4B5A6978u}, {0xAA, 8, 0xBB}}));
  const TPatchItem* b = map.GetValue("b.dat");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Size, 0);
  EXPECT_TRUE(b->Deltas.empty());

  std::string many = R"(<list><archive filename="c" original="1" size="1" checksum="1">)";
  // The loop's decimal text is read as hexadecimal, so "10" becomes base 16, but the forty bases
  // stay distinct and none is dropped as a repeat. Only the cap can shorten this list, so the
  // check needs kMaxDeltasPerEntry to be no more than 40.
  for (int i = 1; i <= 40; ++i)
    many += R"(<delta base=")" + std::to_string(i) + R"(" size="1" checksum="1"/>)";
  TPatchMap capped;
  Read(many + "</archive></list>", capped);
  ASSERT_NE(capped.GetValue("c"), nullptr);
  EXPECT_EQ(capped.GetValue("c")->Deltas.size(), kMaxDeltasPerEntry);

  TPatchMap bad;
  // Unlike a bad delta, a bad archive size is not skipped: it refuses the document.
  EXPECT_THROW(
      Read(R"(<list><archive filename="d" original="1" size="1" checksum="1" packed="x"/></list>)",
           bad),
      std::runtime_error);
}

TEST(ReadPatchList, DocumentsWithoutUsableEntriesYieldAnEmptyMap) {
  struct TCase {
    const char* name;
    const char* document;
  };
  // Entries count only as direct children of a root element `list`, with both names in exactly
  // this case. These documents are well-formed XML, so they give an empty map and no error.
  const TCase kCases[] = {
      {"no list element",
       R"(<files><archive filename="a" original="1" size="1" checksum="1"/></files>)"},
      {"list with no children", "<list/>"},
      {"list with only text and comments", "<list>text<!-- <archive/> --></list>"},
      {"element name differs in case",
       R"(<list><Archive filename="a" original="1" size="1" checksum="1"/></list>)"},
      {"list name differs in case",
       R"(<List><archive filename="a" original="1" size="1" checksum="1"/></List>)"},
      {"archive below another element",
       R"(<list><group><archive filename="a" original="1" size="1" checksum="1"/></group></list>)"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TPatchMap map;
    EXPECT_NO_THROW(Read(c.document, map));
    EXPECT_EQ(map.Count(), 0u);
  }
}

TEST(ReadPatchList, NumbersFollowTheirFormats) {
  struct TCase {
    const char* original;
    const char* size;
    uint32_t checksum;
    int64_t file_size;
  };
  // The limits of each format: 32 bits for the checksums, in either case and with extra leading
  // zeros, and 63 bits for the size. Sizes from 4294967296 up would be cut to a wrong value by a
  // 32-bit variable on the way.
  const TCase kCases[] = {
      {"FFFFFFFF", "0", 0xFFFFFFFFu, 0},
      {"ffffffff", "1", 0xFFFFFFFFu, 1},
      {"000000000001", "4294967295", 1, 4294967295},  // leading zeros beyond eight digits
      {"0", "4294967296", 0, 4294967296},             // 4 GiB
      {"7", "5000000000", 7, 5000000000},
      {"1", "9223372036854775807", 1, INT64_MAX},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.original << " " << c.size);
    TPatchMap map;
    // The same text serves as `original` and `checksum`, so one expected value covers both fields.
    Read(std::string(R"(<list><archive filename="a.dat" original=")") + c.original + "\" size=\"" +
             c.size + "\" checksum=\"" + c.original + "\"/></list>",
         map);
    const TPatchItem* item = map.GetValue("a.dat");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Original.Checksum, c.checksum);
    EXPECT_EQ(item->Checksum, c.checksum);
    EXPECT_EQ(item->Original.Size, c.file_size);
  }
}

TEST(ReadPatchList, LaterEntryDifferingInLatinCaseReplacesTheEarlierOne) {
  TPatchMap map;
  Read(R"(<list>
  <archive filename="system\a.dat" original="1" size="1" checksum="1"/>
  <archive filename="SYSTEM\A.DAT" original="2" size="2" checksum="2"/>
</list>)",
       map);
  ASSERT_EQ(map.Count(), 1u);
  auto it = map.GetIterator();
  // The key keeps the spelling it was first put under, while the value comes entirely from the
  // later entry. Code that needs the current spelling must take it from Original.FileName.
  EXPECT_EQ(it.Key(), "system\\a.dat");
  EXPECT_EQ(it.Value()->Original.FileName, "SYSTEM\\A.DAT");
  EXPECT_EQ(it.Value()->Original.Size, 2);
  EXPECT_EQ(it.Value()->Checksum, 2u);
}

TEST(ReadPatchList, CyrillicNamesFromAWindows1251DocumentComeOutAsUtf8) {
  TPatchMap map;
  // "Папка\файл.dat" in code page 1251.
  Read(
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
      "<list><archive filename=\"\xCF\xE0\xEF\xEA\xE0\\\xF4\xE0\xE9\xEB.dat\" original=\"1\" "
      "size=\"2\" checksum=\"3\"/></list>",
      map);
  // The same name in UTF-8, where each Cyrillic letter takes two bytes: 0xCF in code page 1251
  // becomes D0 9F.
  const std::string utf8 =
      "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0\\\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.dat";
  const TPatchItem* item = map.GetValue(utf8);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->ArchiveName(), utf8 + ".lzma");

  // A character reference stands for the character, not for code page 1251 bytes.
  TPatchMap referenced;
  // This document has no XML declaration, yet the lone byte 0xCF still comes out as the letter it
  // is in code page 1251. The reference &#x416; names a Unicode character, so it must not pass
  // through that conversion.
  Read(
      "<list><archive filename=\"\xCF&#x416;.dat\" original=\"1\" size=\"2\" checksum=\"3\"/>"
      "</list>",
      referenced);
  EXPECT_NE(referenced.GetValue("\xD0\x9F\xD0\x96.dat"), nullptr);  // "ПЖ.dat"
}

TEST(ReadPatchList, ReadsFromTheStreamPosition) {
  const std::string prefix = "not part of the document";
  TMemoryStream stream(
      prefix + R"(<list><archive filename="a" original="1" size="1" checksum="1"/></list>)");
  // The stream now stands at the first byte of `<list>`, so the reader must neither rewind nor
  // count the prefix as part of its input.
  stream.Seek(static_cast<int64_t>(prefix.size()));
  TPatchMap map;
  ReadPatchList(stream, map);
  EXPECT_EQ(map.Count(), 1u);
}

TEST(ReadPatchList, RefusesTheDocumentWithAMessageNamingTheEntry) {
  struct TCase {
    const char* name;
    const char* entry;  // attributes of one archive element
    const char* message;
  };
  // Names are refused for leaving the client folder or for meaning something else to Windows, with
  // the offending part in the message. A missing attribute reads as empty text, which is why it
  // gives the same kind of message as a bad value. Attribute names are case-sensitive, so
  // `FileName` counts as missing.
  const TCase kCases[] = {
      {"parent folder", R"(filename="..\x.dll" original="1" size="1" checksum="1")",
       "Unsafe file name in patch list: '..\\x.dll' (component '..')"},
      {"slash parent folder", R"(filename="a/../../x.dll" original="1" size="1" checksum="1")",
       "Unsafe file name in patch list: 'a/../../x.dll' (component '..')"},
      {"absolute", R"(filename="\windows\x.dll" original="1" size="1" checksum="1")",
       "Unsafe file name in patch list: '\\windows\\x.dll' (absolute path)"},
      {"drive", R"(filename="C:\x.dll" original="1" size="1" checksum="1")",
       "Unsafe file name in patch list: 'C:\\x.dll' (drive letter)"},
      {"device", R"(filename="logs\con.txt" original="1" size="1" checksum="1")",
       "Unsafe file name in patch list: 'logs\\con.txt' (reserved device name 'con.txt')"},
      {"missing filename", R"(original="1" size="1" checksum="1")",
       "Unsafe file name in patch list: '' (empty name)"},
      {"filename in other case", R"(FileName="a.dat" original="1" size="1" checksum="1")",
       "Unsafe file name in patch list: '' (empty name)"},
      {"nine hex digits", R"(filename="a.dat" original="123456789" size="1" checksum="1")",
       "Invalid 'original' in patch list entry 'a.dat': '123456789' is not a valid integer value"},
      {"missing original", R"(filename="a.dat" size="1" checksum="1")",
       "Invalid 'original' in patch list entry 'a.dat': '' is not a valid integer value"},
      {"hex prefix", R"(filename="a.dat" original="0x1" size="1" checksum="1")",
       "Invalid 'original' in patch list entry 'a.dat': '0x1' is not a valid integer value"},
      {"negative size", R"(filename="a.dat" original="1" size="-1" checksum="1")",
       "Invalid 'size' in patch list entry 'a.dat': '-1' is not a valid integer value"},
      {"size with space", R"(filename="a.dat" original="1" size="1 " checksum="1")",
       "Invalid 'size' in patch list entry 'a.dat': '1 ' is not a valid integer value"},
      {"size beyond 63 bits",
       R"(filename="a.dat" original="1" size="9223372036854775808" checksum="1")",
       "Invalid 'size' in patch list entry 'a.dat': '9223372036854775808' is not a valid "
       "integer value"},
      {"missing checksum", R"(filename="a.dat" original="1" size="1")",
       "Invalid 'checksum' in patch list entry 'a.dat': '' is not a valid integer value"},
      {"checksum with space", R"(filename="a.dat" original="1" size="1" checksum=" 1")",
       "Invalid 'checksum' in patch list entry 'a.dat': ' 1' is not a valid integer value"},
      {"short strong hash", R"(filename="a.dat" original="1" size="1" checksum="1" blake2b="ab")",
       "Invalid 'blake2b' in patch list entry 'a.dat': not 64 hexadecimal digits"},
      {"empty strong hash", R"(filename="a.dat" original="1" size="1" checksum="1" blake2b="")",
       "Invalid 'blake2b' in patch list entry 'a.dat': not 64 hexadecimal digits"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A good entry first: an error later on still refuses the document.
    const std::string document =
        std::string(R"(<list><archive filename="ok.dat" original="1" size="1" checksum="1"/>)") +
        "<archive " + c.entry + "/></list>";
    // The test makes no claim about whether ok.dat is in the map after the exception, so a caller
    // should not rely on the content of a map whose read failed.
    TPatchMap map;
    try {
      Read(document, map);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      // The whole text is compared, so a change to the wording in the reader needs the same change
      // in the table.
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    map.ClearAndFreeValues();
  }
}

TEST(ReadPatchList, ReadsTheListOfALargeInstallation) {
  constexpr int kFiles = 200000;
  std::string document = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<list>\n";
  for (int i = 0; i < kFiles; ++i) {
    // Each size equals the file's index, so the last entry's size of 199999 shows that attributes
    // stayed with their own entry.
    document += "  <archive filename=\"data\\f" + std::to_string(i) +
                ".dat\" original=\"1A2B3C4D\" size=\"" + std::to_string(i) +
                "\" checksum=\"5E6F7081\"/>\n";
  }
  document += "</list>\n";
  TPatchMap map;
  Read(document, map);
  EXPECT_EQ(map.Count(), static_cast<size_t>(kFiles));
  const TPatchItem* last = map.GetValue("data\\f199999.dat");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Original.Size, 199999);
  map.ClearAndFreeValues();
}

TEST(ReadPatchList, RefusesListsPastItsLimitsBeforeReadingEntries) {
  const std::string entry = R"(<archive filename="a" original="1" size="1" checksum="1"/>)";
  std::string many_tags = "<list>" + entry;
  // Each `<a/>` is four characters, and the extra 100 cover the list tags and the entry, so the
  // text is built without growing again.
  many_tags.reserve(kPatchListLimits.MaxNodes * 4 + 100);
  // The loop alone adds as many tags as the limit allows; `list` and `archive` bring the document
  // over it.
  for (size_t i = 0; i < kPatchListLimits.MaxNodes; ++i) many_tags += "<a/>";
  many_tags += "</list>";
  std::string deep = "<list>" + entry;
  // Forty elements nested inside `list` go well past the 32 levels allowed, while the number of
  // tags stays small, so only the depth limit can refuse this one.
  for (int i = 0; i < 40; ++i) deep += "<a>";
  for (int i = 0; i < 40; ++i) deep += "</a>";
  deep += "</list>";
  const struct {
    const char* what;
    // A reference keeps the huge text from being copied into the table; the strings above outlive
    // it.
    const std::string& document;
    std::string error;
  } kCases[] = {
      {"more tags than any list has", many_tags,
       "XML error: more than " + std::to_string(kPatchListLimits.MaxNodes) +
           " tags in the document"},
      {"deeper than any list is", deep, "XML error: document nested deeper than 32 levels"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TPatchMap map;
    try {
      Read(c.document, map);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.error);
    }
    // A valid entry comes first in both documents, so an empty map shows that the limits are
    // applied before anything is stored.
    EXPECT_EQ(map.Count(), 0u);
    map.ClearAndFreeValues();
  }
}

TEST(ReadPatchList, MalformedXmlIsAnError) {
  // Empty input, an element left open, a broken tag and bare text are errors, in contrast to a
  // well-formed document that merely has no entries.
  for (const char* document : {"", "<list>", "<list><archive filename='a'</list>", "not xml"}) {
    SCOPED_TRACE(document);
    TPatchMap map;
    EXPECT_THROW(Read(document, map), std::runtime_error);
  }
}

}  // namespace
}  // namespace quor
