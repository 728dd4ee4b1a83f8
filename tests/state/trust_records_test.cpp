#include "state/trust_records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/registry.h"
#include "config/updater_options.h"
#include "state/installation_state.h"
#include "support/registry_sandbox.h"

namespace quor {
namespace {

class TrustRecords : public ::testing::Test {
 protected:
  TrustRecords() {
    options.Uid = "game";
    options.LocalUid = "game";
    options.PublicKeys = {"the operator's key"};
  }

  TTrustRecords Records() const { return TInstallationState(options).TrustRecords(); }
  void Store(const std::string& name, const std::string& text) const {
    ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, options.SettingsKey() + "\\" + name, text));
  }

  test::TRegistrySandbox sandbox;
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
};

TEST_F(TrustRecords, SerialsOnlyRiseAndOneThatDoesNotReadRefusesEveryPublication) {
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 0u);
  Records().RecordAccepted(TSignedKind::PatchList, 7);
  Records().RecordAccepted(TSignedKind::PatchList, 5);
  Records().RecordAccepted(TSignedKind::Updater, 3);
  Records().RecordAccepted(TSignedKind::Options, 9);
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 7u);
  EXPECT_EQ(Records().Accepted(TSignedKind::Updater), 3u);
  EXPECT_EQ(Records().Accepted(TSignedKind::Options), 0u);

  for (const char* text : {"", "+8", "8 ", "0x8", "18446744073709551616", "eight"}) {
    SCOPED_TRACE(text);
    Store("ListSerial", text);
    EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), UINT64_MAX);
  }
}

// A remote document can change the uid, and with it the installation's key: the serials
// stay with the anchor, the program's own keys and its own document's uid.
TEST_F(TrustRecords, SerialsBelongToTheTrustAnchorWhateverUidARunUses) {
  Records().RecordAccepted(TSignedKind::PatchList, 70);
  options.Uid = "named by a remote document";
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 70u);
  Records().RecordAccepted(TSignedKind::Updater, 4);
  options.Uid = "";  // no installation state at all
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 70u);
  EXPECT_EQ(Records().Accepted(TSignedKind::Updater), 4u);

  // Another anchor has accepted nothing.
  options.LocalUid = "another game";
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 0u);
  options.LocalUid = "game";
  options.PublicKeys.push_back("a second key");
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 0u);
  Records().RecordAccepted(TSignedKind::PatchList, 9);
  options.PublicKeys = {"a second key", "the operator's key"};  // the same keys, reordered
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 9u);
}

// Earlier versions kept the serial with the installation: it still counts, as a floor.
TEST_F(TrustRecords, ASerialKeptWithTheInstallationStillCounts) {
  Store("ListSerial", "50");
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 50u);
  Records().RecordAccepted(TSignedKind::PatchList, 40);
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 50u);
  Records().RecordAccepted(TSignedKind::PatchList, 60);
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 60u);
  options.Uid = "other";
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 60u);
}

TEST_F(TrustRecords, OptionsSerialsAreKeptPerAddressAndOnlyRise) {
  const std::string first = "https://example.com/options.xml";
  const std::string second = "https://mirror.example.com/options.xml";
  EXPECT_EQ(Records().AcceptedFrom(first), 0u);
  Records().RecordAcceptedFrom(first, 30);
  Records().RecordAcceptedFrom(first, 20);
  Records().RecordAcceptedFrom(second, 5);
  EXPECT_EQ(Records().AcceptedFrom(first), 30u);
  EXPECT_EQ(Records().AcceptedFrom(second), 5u);
  options.Uid = "named by a remote document";
  EXPECT_EQ(Records().AcceptedFrom(first), 30u);

  // Past the bound the lowest goes; the one just accepted stays.
  for (size_t i = 0; i < TTrustRecords::kMaxOptionsAddresses; ++i)
    Records().RecordAcceptedFrom("https://example.com/" + std::to_string(i), 100 + i);
  EXPECT_EQ(Records().AcceptedFrom(second), 0u);
  EXPECT_EQ(Records().AcceptedFrom(first), 0u);
  EXPECT_EQ(Records().AcceptedFrom("https://example.com/0"), 100u);
  const std::string last =
      "https://example.com/" + std::to_string(TTrustRecords::kMaxOptionsAddresses - 1);
  EXPECT_EQ(Records().AcceptedFrom(last), 100 + TTrustRecords::kMaxOptionsAddresses - 1);

  // Serials that do not read refuse every document until the state is cleared.
  const std::string key = options.AnchorKey().Path() + "\\OptionsSerials\\";
  ASSERT_TRUE(WriteRegString(RegRoot::CurrentUser, key + "00", "not a number"));
  EXPECT_EQ(Records().AcceptedFrom("https://example.com/0"), UINT64_MAX);
  EXPECT_EQ(Records().AcceptedFrom("https://new.example.com/"), UINT64_MAX);
  options.ClearState();
  EXPECT_EQ(Records().AcceptedFrom("https://example.com/0"), 0u);
}

// Without public keys nothing is checked, and nothing is kept for an anchor.
TEST_F(TrustRecords, WithoutKeysThereIsNoAnchor) {
  options.PublicKeys.clear();
  EXPECT_FALSE(options.AnchorKey().Exists());
  Records().RecordAccepted(TSignedKind::PatchList, 7);
  Records().RecordAcceptedFrom("https://example.com/options.xml", 7);
  EXPECT_EQ(Records().Accepted(TSignedKind::PatchList), 0u);
  EXPECT_EQ(Records().AcceptedFrom("https://example.com/options.xml"), 0u);
}

TEST_F(TrustRecords, TheAcceptedListReadsBackOnlyAsItWasWritten) {
  EXPECT_EQ(Records().AcceptedList(), std::nullopt);
  const TAcceptedList list{.Terms = {.Kind = TSignedKind::PatchList, .Serial = 12, .Expires = 345},
                           .Digest = "D1G3ST"};
  Records().RecordList(list);
  const std::optional<TAcceptedList> read = Records().AcceptedList();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Terms.Serial, 12u);
  EXPECT_EQ(read->Terms.Expires, 345);
  EXPECT_EQ(read->Digest, "D1G3ST");

  for (const char* text :
       {"12|345", "12|345|D|more", "x|345|D", "12|-1|D", "12|9223372036854775808|D", ""}) {
    SCOPED_TRACE(text);
    Store("ListAccepted", text);
    EXPECT_EQ(Records().AcceptedList(), std::nullopt);
  }
  Records().RecordList(list);
  Records().ForgetList();
  EXPECT_EQ(Records().AcceptedList(), std::nullopt);
}

}  // namespace
}  // namespace quor
