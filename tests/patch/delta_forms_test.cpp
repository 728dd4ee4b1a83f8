// The delta elements' forms: read by this reader, kept in the stored copy of the list, and
// what a reader from before forms makes of a list that has them (it must keep working:
// take the zstd deltas, and never apply one of another form).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "pack/patch_list_writer.h"
#include "patch/patch_list.h"
#include "patch/patch_list_cache.h"
#include "shell/number_text.h"

namespace quor {
namespace {

// The delta reader as it was before forms, kept here word for word: the updaters in the
// players' hands read lists this way.
std::vector<TDeltaItem> ReadDeltasBeforeForms(const pugi::xml_node& entry) {
  std::vector<TDeltaItem> deltas;
  for (const pugi::xml_node& child : entry.children("delta")) {
    if (deltas.size() == kMaxDeltasPerEntry) break;
    TDeltaItem delta;
    try {
      delta.Base = ParseHex32(child.attribute("base").as_string());
      delta.Size = ParseUnsignedDecimal64(child.attribute("size").as_string());
      delta.Checksum = ParseHex32(child.attribute("checksum").as_string());
    } catch (const std::runtime_error&) {
      continue;
    }
    const auto same_base = [&](const TDeltaItem& other) { return other.Base == delta.Base; };
    if (delta.Size == 0 || std::any_of(deltas.begin(), deltas.end(), same_base)) continue;
    deltas.push_back(delta);
  }
  return deltas;
}

// And the stored copy's delta field as it was read before forms.
std::vector<TDeltaItem> ParseCachedDeltasBeforeForms(std::string_view text) {
  std::vector<TDeltaItem> deltas;
  while (!text.empty() && deltas.size() < kMaxDeltasPerEntry) {
    const size_t end = text.find(',');
    const std::string_view one = text.substr(0, end);
    std::array<std::string_view, 3> fields;
    size_t found = 0;
    std::string_view rest = one;
    while (found < 3) {
      const size_t colon = rest.find(':');
      fields[found++] = rest.substr(0, colon);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
    if (found == 3) {
      try {
        const TDeltaItem delta{ParseHex32(fields[0]), ParseUnsignedDecimal64(fields[1]),
                               ParseHex32(fields[2])};
        if (delta.Size > 0) deltas.push_back(delta);
      } catch (const std::runtime_error&) {
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return deltas;
}

// A published entry as quorpack writes it: a zstd delta from 0x0A, a delta of the
// difference form from 0x0B, and both forms from 0x0C (zstd first).
TPatchItem PublishedItem() {
  TPatchItem item;
  item.Original = {"data\\world.pak", 0x12345678u, 5000, 0};
  item.Checksum = 0x9ABCDEF0u;
  item.Size = 4000;
  item.Deltas = {{0x0A, 100, 0x1111, TDeltaForm::Zstd},
                 {0x0B, 60, 0x2222, TDeltaForm::Diff},
                 {0x0C, 90, 0x3333, TDeltaForm::Zstd},
                 {0x0C, 50, 0x4444, TDeltaForm::Diff}};
  return item;
}

TEST(DeltaForms, TheListWritesTheDifferenceFormAndThisReaderReadsBoth) {
  const std::string list = WritePatchList({PublishedItem()});
  EXPECT_NE(list.find(R"(<delta base="0000000B" size="60" checksum="00002222" form="diff"/>)"),
            std::string::npos);
  EXPECT_NE(list.find(R"(<delta base="0000000A" size="100" checksum="00001111"/>)"),
            std::string::npos)
      << "the zstd form is written as it was before forms";
  TPatchMap map;
  ReadPatchList(list, map);
  ASSERT_NE(map.GetValue("data\\world.pak"), nullptr);
  EXPECT_EQ(map.GetValue("data\\world.pak")->Deltas, PublishedItem().Deltas);
}

TEST(DeltaForms, ADeltaOfAFormThisReaderDoesNotKnowIsLeftOut) {
  TPatchMap map;
  ReadPatchList(std::string_view(R"(<list>
  <archive filename="a.dat" original="1" size="10" checksum="2">
    <delta base="1" size="5" checksum="6" form="future"/>
    <delta base="1" size="7" checksum="8" form=""/>
    <delta base="2" size="9" checksum="3" form="diff"/>
    <delta base="2" size="4" checksum="5" form="diff"/>
  </archive>
</list>)"),
                map);
  ASSERT_NE(map.GetValue("a.dat"), nullptr);
  EXPECT_EQ(map.GetValue("a.dat")->Deltas, (std::vector<TDeltaItem>{{2, 9, 3, TDeltaForm::Diff}}))
      << "unknown forms are skipped, a repeated base and form counts once";
}

TEST(DeltaForms, AReaderFromBeforeFormsTakesTheZstdDeltasAndNoDifferenceForm) {
  const std::string list = WritePatchList({PublishedItem()});
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(list.c_str()));
  const std::vector<TDeltaItem> seen =
      ReadDeltasBeforeForms(document.child("list").child("archive"));
  // 0x0A and 0x0C: the zstd deltas, exactly as listed (the difference form of 0x0C comes
  // after the zstd one and counts as a repeated base).
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (TDeltaItem{0x0A, 100, 0x1111}));
  EXPECT_EQ(seen[2], (TDeltaItem{0x0C, 90, 0x3333}));
  // 0x0B has only a delta of the difference form, which that reader takes for a zstd
  // one: it asks for the zstd form's name, which the publication does not have, and the
  // missing delta falls back to the whole archive, as every missing delta does.
  EXPECT_EQ(seen[1].Base, 0x0Bu);
  EXPECT_NE(DeltaFileName("data\\world.pak", 0x0B), DiffDeltaFileName("data\\world.pak", 0x0B));
}

TEST(DeltaForms, TheStoredCopyKeepsTheFormsAndReadersBeforeFormsSkipTheDifferenceForm) {
  const TPatchItem item = PublishedItem();
  const std::string value = FormatPatchListCacheValue(item);
  const auto read = ParsePatchListCacheValue(value);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Deltas, item.Deltas);

  const std::string_view deltas = std::string_view(value).substr(value.rfind('|') + 1);
  EXPECT_EQ(ParseCachedDeltasBeforeForms(deltas),
            (std::vector<TDeltaItem>{{0x0A, 100, 0x1111}, {0x0C, 90, 0x3333}}))
      << "the difference form's entries do not read as deltas there";
}

}  // namespace
}  // namespace quor
