// Runs against a signed publication: what the operator signed installs, repairs and runs
// from its stored copy as an unsigned publication does; anything else (a changed list, a
// forged archive, an old or expired publication, unsigned options or updaters) is
// refused with nothing put in place and nothing started.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/registry.h"
#include "engine/messages.h"
#include "engine/update_run_fixture.h"
#include "shell/text_utils.h"
#include "trust/file_signature.h"
#include "trust/signing_keys.h"

namespace quor {
namespace {

using test::TScriptedResponse;
using test::WaitFor;

class SignedRun : public UpdateRun {
 protected:
  TSecretKey key = TSecretKey::Generate();
  // A working key pair that is never added to PublicKeys, so its signatures are well formed and
  // fail only because the signer is unknown.
  TSecretKey stranger = TSecretKey::Generate();

  void SetUp() override {
    UpdateRun::SetUp();
    options.PublicKeys = {FormatPublicKey(key.PublicKey())};
    client.SignWith(&key, Terms(10));
  }
  static TSignatureTerms Terms(uint64_t serial, int64_t expires = 0,
                               TSignedKind kind = TSignedKind::PatchList) {
    return {.Kind = kind, .Serial = serial, .Expires = expires};
  }
  // Requests for the patch list itself that got the whole list (not "not modified").
  size_t ListRequests() const {
    size_t count = 0;
    for (const std::string& request : server.Requests())
      count += request.find("patchlist.xml HTTP") != std::string::npos;
    return count;
  }
  void ExpectRefusedWith(const std::string& reason) {
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
    EXPECT_EQ(engine->LastEndReason(), TEndReason::Signature);
    EXPECT_EQ(host.LastStatus(), "Ошибка чтения обновляемого... " + reason);
  }
};

TEST_F(SignedRun, InstallsRepairsAndRunsFromItsStoredListAsUnsigned) {
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("readme.txt"), "read me");

  // Not modified: the stored list is the one accepted, so it stands in for it.
  dir.WriteFile("readme.txt", "damaged");
  // The publication has not changed since the last run, so a full check is asked for to have the
  // damaged file found and repaired.
  engine->ForceFullCheck = true;
  const size_t before = ListRequests();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("readme.txt"), "read me");
  // One request is enough when the stored list is usable; a second would mean it had been rejected
  // and the list fetched whole.
  EXPECT_EQ(ListRequests(), before + 1);

  // A new publication with a higher serial.
  client.SignWith(&key, Terms(11));
  // Publishes again under the terms set just before, so the new content goes out with serial 11,
  // above the accepted 10.
  client.SetFile("readme.txt", "read me, version 2");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("readme.txt"), "read me, version 2");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(SignedRun, ListsThatDoNotCheckInstallNothing) {
  std::string changed = client.ListBytes();
  // The search gives the start of size=" and those six characters are skipped, so the first digit
  // of the first size is overwritten. The list keeps its length and its old signature.
  changed[changed.find("size=\"") + 6] = '9';
  struct TCase {
    const char* what;
    std::function<void()> serve;
    std::string reason;
  };
  // Each case spoils one thing and leaves the rest valid, so the reason can be matched exactly.
  // The options signature, for example, is made by the known key over the very bytes of the list;
  // only its kind is wrong.
  const std::vector<TCase> cases = {
      {"list changed by one byte", [&] { client.SetRawList(changed); },
       "The patch list does not match its signature"},
      {"no signature", [&] { client.SignWith(nullptr); }, "The patch list is not signed"},
      {"signed by another key", [&] { client.SignWith(&stranger, Terms(10)); },
       "The patch list is signed by an unknown key"},
      {"expired", [&] { client.SignWith(&key, Terms(10, UnixNow() - 1)); },
       "The patch list's signature has expired"},
      {"an options document's signature",
       [&] {
         client.SetRawSignature(
             SignContent(client.ListBytes(), Terms(10, 0, TSignedKind::Options), key));
       },
       "The patch list's signature belongs to another file"},
      {"an error page for a signature", [&] { client.SetRawSignature("<html>oops</html>"); },
       "The patch list's signature cannot be read"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts a properly signed list back first, since the case before may have left a raw list or
    // signature on the server.
    client.SignWith(&key, Terms(10));
    c.serve();
    Run();
    ExpectRefusedWith(c.reason);
    // No run in this test succeeds, so the file's absence shows that no case installed anything.
    EXPECT_FALSE(FileExists(Local("readme.txt")));
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(SignedRun, AnOlderPublicationServedAgainIsRefusedAndChangesNothing) {
  client.SignWith(&key, Terms(20));
  client.SetFile("readme.txt", "read me, version 2");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();

  client.SignWith(&key, Terms(19));
  client.SetFile("readme.txt", "read me");
  Run();
  ExpectRefusedWith("The patch list is older than the one already installed");
  EXPECT_EQ(Content("readme.txt"), "read me, version 2");

  // Nor does a stored list that is not the one accepted stand in for it (here one entry's
  // file checksum was changed, or its strong hash dropped): the list is fetched whole
  // instead, and stored again.
  client.SignWith(&key, Terms(20));
  client.SetFile("readme.txt", "read me, version 2");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const std::string cache = options.SettingsKey() + "\\PatchList\\1";
  std::string stored;
  ASSERT_TRUE(ReadRegString(options.RegRoot, cache, stored));
  // The value's first item, one a line. Element 0 of a split is the whole item; then
  // "archive", the name, the two checksums, the size, the date, the strong hash, and (as
  // the packer lists them) the archive's size.
  const std::string first = stored.substr(0, stored.find('\n'));
  const std::string rest = stored.substr(first.size());
  std::vector<std::string> fields = SplitText('|', first);
  ASSERT_GE(fields.size(), 8u) << first;
  std::string other_checksum = first;
  other_checksum.replace(other_checksum.find(fields[4]), 8, "00000000");
  fields[7].clear();
  std::string without_hash = fields[1];
  for (size_t i = 2; i < fields.size(); ++i) without_hash += "|" + fields[i];
  for (const std::string& tampered : {other_checksum + rest, without_hash + rest}) {
    SCOPED_TRACE(tampered);
    ASSERT_TRUE(WriteRegString(options.RegRoot, cache, tampered));
    const size_t before = ListRequests();
    engine->ForceFullCheck = true;
    Run();
    ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    EXPECT_EQ(ListRequests(), before + 2);  // not modified, then fetched whole
    std::string rewritten;
    ASSERT_TRUE(ReadRegString(options.RegRoot, cache, rewritten));
    EXPECT_EQ(rewritten, stored);
  }
}

TEST_F(SignedRun, AForgedArchiveIsNotPutInPlace) {
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const std::string listed = Content("system\\game.dat");
  // Damaging the installed file makes the run need its archive. The text also differs from the
  // published content, so the last check can tell the old file from a newly installed one.
  dir.WriteFile("system/game.dat", "damaged");
  client.ForgeArchive("system\\game.dat");
  engine->ForceFullCheck = true;
  Run();
  EXPECT_NE(engine->LastEnd(), TRunEnd::Success);
  EXPECT_EQ(host.LastStatus(), "Error while checking patch for system\\game.dat");
  // The old file is back, the forged one never took its place.
  EXPECT_EQ(Content("system\\game.dat"), "damaged");
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(SignedRun, RemoteOptionsCountOnlySignedByAKnownKey) {
  const std::string document = "<options><title>Remote</title></options>";
  TScriptedResponse remote;
  remote.Body = document;
  server.Route("/remote.xml", remote);
  const auto serve_signature = [&](const std::string& text) {
    TScriptedResponse signature;
    signature.Body = text;
    server.Route("/remote.xml.sig", signature);
  };
  struct TCase {
    const char* what;
    std::string signature;  // empty: none
    bool accepted;
  };
  // Every signature here covers the same document bytes. The last is even made by the known key,
  // and is refused because its kind is a patch list's.
  const std::vector<TCase> cases = {
      {"signed", SignContent(document, Terms(1, 0, TSignedKind::Options), key), true},
      {"no signature", "", false},
      {"signed by another key", SignContent(document, Terms(1, 0, TSignedKind::Options), stranger),
       false},
      {"a patch list's signature", SignContent(document, Terms(1), key), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The title shows whether the remote document was applied, so the "Remote" left by the
    // accepted case has to be cleared before the next.
    options.Title.clear();
    options.OptionsUrl = server.Url("/remote.xml");
    if (c.signature.empty()) {
      // Replaces the signature served for the case before; otherwise the valid one from the first
      // case would still be found.
      TScriptedResponse missing;
      missing.Status = 404;
      server.Route("/remote.xml.sig", missing);
    } else {
      serve_signature(c.signature);
    }
    Run();
    if (c.accepted) {
      EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
      EXPECT_EQ(options.Title, "Remote");
    } else {
      // Refused options end the run as failed, whereas a refused updater, in the next test, leaves
      // the run successful.
      EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
      EXPECT_EQ(host.LastStatus(), "Error while loading options");
      EXPECT_EQ(options.Title, "");
    }
  }
}

// A remote document is served at `path`, signed with `serial`.
void ServeSignedOptions(test::THttpTestServer& server, const std::string& path,
                        const std::string& document, const TSecretKey& key, uint64_t serial) {
  TScriptedResponse remote;
  remote.Body = document;
  server.Route(path, remote);
  TScriptedResponse signature;
  signature.Body =
      SignContent(document, {.Kind = TSignedKind::Options, .Serial = serial, .Expires = 0}, key);
  server.Route(path + ".sig", signature);
}

// A remote document the operator signed earlier, served again: one older than the last
// accepted from its address is refused, and with it whatever it would have changed.
TEST_F(SignedRun, AnOlderOptionsDocumentFromTheSameAddressIsRefused) {
  options.OptionsUrl = server.Url("/remote.xml");
  ServeSignedOptions(server, "/remote.xml", "<options><title>Tuesday</title></options>", key, 20);
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(options.Title, "Tuesday");

  ServeSignedOptions(server, "/remote.xml", "<options><title>Monday</title></options>", key, 19);
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.LastStatus(), "Error while loading options");
  EXPECT_EQ(options.Title, "Tuesday");

  // The same document again is the one accepted; another address keeps its own serials.
  ServeSignedOptions(server, "/remote.xml", "<options><title>Tuesday</title></options>", key, 20);
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  options.OptionsUrl = server.Url("/other.xml");
  ServeSignedOptions(server, "/other.xml", "<options><title>Other</title></options>", key, 3);
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(options.Title, "Other");
}

// A replayed remote document that names another uid points the run at another
// installation's state, one that has accepted nothing: the serials belong to the trust
// anchor, not to that state, so an older list served with it is refused all the same.
TEST_F(SignedRun, ARemoteDocumentNamingAnotherUidDoesNotRollTheInstallationBack) {
  options.LocalUid = options.Uid;
  client.SignWith(&key, Terms(20));
  client.SetFile("readme.txt", "read me, version 2");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();

  options.OptionsUrl = server.Url("/remote.xml");
  ServeSignedOptions(server, "/remote.xml", "<options><uid>a-fresh-installation</uid></options>",
                     key, 5);
  client.SignWith(&key, Terms(19));
  client.SetFile("readme.txt", "read me");
  Run();
  ExpectRefusedWith("The patch list is older than the one already installed");
  EXPECT_EQ(options.Uid, "a-fresh-installation");
  EXPECT_EQ(Content("readme.txt"), "read me, version 2");
}

// With publications that must be signed, no run ends in success without a signed list: not
// without a <patchlist>, nor when the server says "not modified" and no accepted stored list
// can stand in (a remote document took the uid, and with it the stored state, away): the
// list is then fetched whole and checked.
TEST_F(SignedRun, NoRunSucceedsWithoutASignedList) {
  options.PatchListUrl.clear();
  Run();
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::NoSignedList));

  options.PatchListUrl = client.ListUrl();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  options.OptionsUrl = server.Url("/remote.xml");
  ServeSignedOptions(server, "/remote.xml", "<options><uid></uid></options>", key, 5);
  dir.WriteFile("readme.txt", "damaged");
  engine->ForceFullCheck = true;
  const size_t before = ListRequests();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(options.Uid, "");
  EXPECT_EQ(ListRequests(), before + 2);  // not modified, then the whole list
  EXPECT_EQ(Content("readme.txt"), "read me");
}

TEST_F(SignedRun, OnlyASignedNewUpdaterIsStarted) {
  const std::string bytes = NewUpdaterBytes();
  TScriptedResponse updater;
  updater.Body = bytes;
  updater.LastModified = "Sun, 07 Mar 2010 18:05:09 GMT";
  server.Route("/updater.exe", updater);
  options.UpdaterUrl = server.Url("/updater.exe");
  const std::string new_path = FromFsPath(dir.Path() / "updater.new.exe");

  std::string changed = bytes;
  // Flips the lowest bit of the last byte. A signature over this copy comes from the known key and
  // covers the same length, yet does not match the bytes served.
  changed[changed.size() - 1] ^= 1;
  for (const std::string& signature :
       {std::string("none"), SignContent(bytes, Terms(5, 0, TSignedKind::Updater), stranger),
        SignContent(changed, Terms(5, 0, TSignedKind::Updater), key)}) {
    TScriptedResponse served;
    served.Body = signature;
    // The word "none" is only a marker within this loop: it turns the answer into a 404, so no
    // signature is available.
    if (signature == "none") served.Status = 404;
    server.Route("/updater.exe.sig", served);
    Run(true);
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
    // The files still update without the new program; what must not happen is a handover or a
    // downloaded updater left in the folder.
    EXPECT_TRUE(engine->HandedOverTo().empty());
    EXPECT_FALSE(FileExists(new_path));
  }

  TScriptedResponse signature;
  signature.Body = SignContent(bytes, Terms(5, 0, TSignedKind::Updater), key);
  server.Route("/updater.exe.sig", signature);
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::HandedOver) << host.LastStatus();
  ASSERT_TRUE(WaitFor([&] { return FileExists(new_path + ".args"); }));
  // Waits until no process runs from that path, so the started program is gone before the next run
  // begins.
  ASSERT_TRUE(WaitFor([&] { return FindProcessByPath(new_path) == 0; }));

  // An older signed updater is not started after it.
  signature.Body = SignContent(bytes, Terms(4, 0, TSignedKind::Updater), key);
  server.Route("/updater.exe.sig", signature);
  // A new engine object carries over nothing held in the first one's members, so serial 4 has to
  // be refused by what was kept elsewhere about serial 5. Ending in Success instead of HandedOver
  // shows that it was.
  TUpdateEngine again(options, host, *dispatcher, executable, 0);
  again.RunUpdate(true);
  EXPECT_EQ(again.LastEnd(), TRunEnd::Success) << host.LastStatus();
}

}  // namespace
}  // namespace quor
