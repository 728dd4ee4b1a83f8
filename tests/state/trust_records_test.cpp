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
  TrustRecords() { options.Uid = "game"; }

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
