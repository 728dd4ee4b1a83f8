/*
 * Checks the registry records kept for partly downloaded files: how one is found again, which
 * stored text is refused, and how many are read. The tests store through Set or plant raw values
 * in the Partial key, then look them up through newly opened records, so that the answer comes
 * from the registry and not from an object's memory.
 */
#include "state/part_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/registry.h"
#include "config/updater_options.h"
#include "state/installation_state.h"
#include "support/registry_sandbox.h"

namespace quor {
namespace {

class PartRecords : public ::testing::Test {
 protected:
  PartRecords() { options.Uid = "game"; }

  std::unique_ptr<TPartRecords> Read(const std::string& home = kHome) const {
    return TInstallationState(options).PartRecords(home);
  }
  std::string Stored(const std::string& name) const {
    std::string text;
    ReadRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\Partial\\" + name, text);
    return text;
  }
  void Store(const std::vector<TRegString>& values) const {
    ASSERT_TRUE(WriteRegStrings(RegRoot::CurrentUser, options.SettingsKey() + "\\Partial", values));
  }

  static constexpr const char* kHome = "C:\\Game\\";
  static constexpr uint32_t kArchive = 0xA1B2C3D4;
  // Must stay above options, whose initialiser calls sandbox.Base().
  test::TRegistrySandbox sandbox;
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
};

TEST_F(PartRecords, ARecordServesTheDownloadOfItsArchiveInItsFolderOnly) {
  const TPartRecord left{20000, 0x12345678};
  Read()->Set("system\\a.dat.lzma.part", kArchive, left);
  // The name is matched without regard to case, but the archive's checksum and the home folder
  // must both be the same.
  EXPECT_EQ(Read()->Find("SYSTEM\\A.dat.lzma.part", kArchive), left);
  EXPECT_EQ(Read()->Find("system\\a.dat.lzma.part", kArchive + 1), std::nullopt);
  EXPECT_EQ(Read("D:\\Other\\")->Find("system\\a.dat.lzma.part", kArchive), std::nullopt);

  // Another folder's records are kept beside these, and never used here.
  Read("D:\\Other\\")->Set("system\\b.dat.lzma.part", kArchive, TPartRecord{5, 6});
  EXPECT_EQ(Read()->Find("system\\a.dat.lzma.part", kArchive), left);
  EXPECT_EQ(Read()->Find("system\\b.dat.lzma.part", kArchive), std::nullopt);
  Read()->Set("system\\a.dat.lzma.part", kArchive, std::nullopt);
  EXPECT_EQ(Read()->Find("system\\a.dat.lzma.part", kArchive), std::nullopt);
  EXPECT_EQ(Read("D:\\Other\\")->Find("system\\b.dat.lzma.part", kArchive), (TPartRecord{5, 6}));
}

// The records are outside input: one that does not read as this updater writes it is
// left out, and forgotten at the next store.
TEST_F(PartRecords, RecordsThatDoNotReadAreLeftOut) {
  Read()->Set("good.lzma.part", kArchive, TPartRecord{10, 11});
  // Takes the folder field, bar included, from a record written by Set, so the planted ones match
  // this home whatever form that field has. The fields before it hold the record and its archive:
  // {10, 11} for kArchive is stored as 10|0000000B|A1B2C3D4.
  const std::string folder = Stored("good.lzma.part").substr(Stored("good.lzma.part").rfind('|'));
  const std::string fields = "10|0000000B|A1B2C3D4" + folder;
  // The last three have good fields, so only their names can be what refuses them.
  const TRegString kBad[] = {
      {"few.lzma.part", "10|0000000B|A1B2C3D4"},
      {"more.lzma.part", fields + "|more"},
      {"size.lzma.part", "-10|0000000B|A1B2C3D4" + folder},
      {"crc.lzma.part", "10|XYZ|A1B2C3D4" + folder},
      {"..\\up.lzma.part", fields},
      {"C:\\drive.lzma.part", fields},
      {"a\\\\empty.lzma.part", fields},
  };
  Store(std::vector<TRegString>(std::begin(kBad), std::end(kBad)));
  const std::unique_ptr<TPartRecords> records = Read();
  EXPECT_EQ(records->Find("good.lzma.part", kArchive), (TPartRecord{10, 11}));
  for (const TRegString& bad : kBad) {
    SCOPED_TRACE(bad.Name);
    EXPECT_EQ(records->Find(bad.Name, kArchive), std::nullopt);
  }
  // Storing one record also drops those that were not read, which is how the bad ones go.
  records->Set("other.lzma.part", kArchive, TPartRecord{1, 2});
  std::vector<std::string> names;
  ASSERT_TRUE(EnumRegValueNames(RegRoot::CurrentUser, options.SettingsKey() + "\\Partial", names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"good.lzma.part", "other.lzma.part"}));
}

// Runs leave a partial file per connection at most: records past the bound are not read.
TEST_F(PartRecords, RecordsPastTheBoundAreNotRead) {
  Read()->Set("probe", kArchive, TPartRecord{1, 1});
  const std::string folder = Stored("probe").substr(Stored("probe").rfind('|'));
  std::vector<TRegString> values;
  // With <= this makes kMaxRecords + 1 records, so exactly one must stay unread.
  for (size_t i = 0; i <= TPartRecords::kMaxRecords; ++i)
    values.push_back({"f" + std::to_string(i) + ".part", "1|00000001|A1B2C3D4" + folder});
  // The probe has to go first: it would count towards the bound and could push out one of the
  // planted records.
  Read()->Set("probe", kArchive, std::nullopt);
  Store(values);
  const std::unique_ptr<TPartRecords> records = Read();
  size_t found = 0;
  for (const TRegString& value : values) found += records->Find(value.Name, kArchive).has_value();
  EXPECT_EQ(found, TPartRecords::kMaxRecords);
}

}  // namespace
}  // namespace quor
