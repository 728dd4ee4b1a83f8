// Files the operator removed from the publication go from the player's disk; files the
// player made, or changed since the updater put them there, stay.

#include <gtest/gtest.h>

#include <string>

#include "engine/messages.h"
#include "engine/update_run_fixture.h"
#include "shell/text_utils.h"
#include "state/installation_state.h"
#include "trust/signing_keys.h"

namespace quor {
namespace {

class RemovedFiles : public UpdateRun {
 protected:
  void SetUp() override {
    UpdateRun::SetUp();
    client.SetFile("data\\old-map.dat", "a map the next patch drops");
    client.SetFile("data\\tuned.cfg", "settings the next patch drops");
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
    dir.WriteFile("saves/slot1.sav", "the player's own");
  }
  bool Exists(const std::string& name) const { return FileExists(Local(name)); }
};

TEST_F(RemovedFiles, ADroppedFileGoesUnlessThePlayerChangedItOrMadeIt) {
  dir.WriteFile("data/tuned.cfg", "the player tuned it");
  client.RemoveFile("data\\old-map.dat");
  client.RemoveFile("data\\tuned.cfg");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
  EXPECT_FALSE(Exists("data\\old-map.dat"));
  EXPECT_EQ(Content("data\\tuned.cfg"), "the player tuned it");
  EXPECT_EQ(Content("saves\\slot1.sav"), "the player's own");
  EXPECT_EQ(engine->TransferTotals().Removed, 1);
  EXPECT_EQ(host.LastStatus(),
            std::string(EngineText(TText::CheckSucceeded)) + " " + FormatText(EngineText(TText::FilesRemoved), {1}));

  // The next publication is the same list again: nothing more goes.
  client.SetFile("readme.txt", "read me, again");
  Run();
  EXPECT_EQ(engine->TransferTotals().Removed, 0);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::CheckSucceeded));
}

TEST_F(RemovedFiles, KeepRemovedKeepsThem) {
  options.KeepRemoved = true;
  client.RemoveFile("data\\old-map.dat");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success);
  EXPECT_TRUE(Exists("data\\old-map.dat"));
  EXPECT_EQ(engine->TransferTotals().Removed, 0);
}

// The stored list is outside input: a name added to it, for a file of the player's that
// it describes exactly, makes nothing go, with a signed publication or without one.
TEST_F(RemovedFiles, ANameAddedToTheStoredListDeletesNothing) {
  const TSecretKey key = TSecretKey::Generate();
  for (const bool signed_list : {false, true}) {
    SCOPED_TRACE(signed_list ? "signed" : "unsigned");
    if (signed_list) {
      options.PublicKeys = {FormatPublicKey(key.PublicKey())};
      client.SignWith(&key, {.Kind = TSignedKind::PatchList, .Serial = 10, .Expires = 0});
    }
    client.SetFile("readme.txt", signed_list ? "read me, signed" : "read me, again");
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();

    const TInstallationState state(options);
    TPatchMap stored;
    state.LoadPatchListCache(stored);
    TPatchItem forged;
    forged.Original = {"saves\\slot1.sav", test::Crc("the player's own"), 16,
                       GetFileSizeAndDosDate(Local("saves\\slot1.sav")).DosDate};
    stored.Put(std::move(forged));
    state.SavePatchListCache(stored);

    if (signed_list)
      client.SignWith(&key, {.Kind = TSignedKind::PatchList, .Serial = 11, .Expires = 0});
    client.SetFile("readme.txt", signed_list ? "read me, signed again" : "read me, once more");
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    EXPECT_EQ(Content("saves\\slot1.sav"), "the player's own");
  }
}

}  // namespace
}  // namespace quor
