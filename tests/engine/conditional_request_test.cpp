// Runs against a server that keeps to If-Modified-Since and sends the patch list in gzip
// (nginx with gzip_static over a packer's folder): a start with nothing to do gets a 304
// and no list, a new list comes compressed, and a 304 never makes a stored list count
// that this updater has not vouched for (or, signed, not accepted).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/gzip_encoder.h"
#include "config/registry.h"
#include "engine/update_run_fixture.h"
#include "trust/file_signature.h"
#include "trust/signing_keys.h"

namespace quor {
namespace {

using test::TScriptedResponse;
using test::WaitFor;

class ConditionalRun : public UpdateRun {
 protected:
  void SetUp() override {
    UpdateRun::SetUp();
    client.ServeListLikeNginx();
    client.SetFile("readme.txt", "read me");  // published again, now served that way
  }
  // The requests for the patch list from request `from` on.
  std::vector<std::string> ListRequestsFrom(size_t from) const {
    std::vector<std::string> found;
    const std::vector<std::string> requests = server.Requests();
    for (size_t i = from; i < requests.size(); ++i) {
      if (requests[i].find("patchlist.xml HTTP") != std::string::npos) found.push_back(requests[i]);
    }
    return found;
  }
  static bool Asks(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") != std::string::npos;
  }
  static bool AsksByDate(const std::string& request) {
    return request.find("\r\nIf-Modified-Since: ") != std::string::npos;
  }
  // A stored list's records without the date each file was recorded with: a file put in
  // place again carries the second it was written in.
  static std::string WithoutDates(const std::string& stored) {
    std::string kept;
    size_t field = 0;
    bool skipping = false;
    for (const char c : stored) {
      if (c == '\n') {
        field = 0;
      } else if (c == '|') {
        ++field;
      }
      const bool in_date = field == 5 && c != '|';
      if (in_date && !skipping) kept += '*';
      skipping = in_date;
      if (!in_date) kept += c;
    }
    return kept;
  }
};

TEST_F(ConditionalRun, AStartWithNothingToDoGetsNoListAndANewListComesCompressed) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  std::vector<std::string> lists = ListRequestsFrom(0);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_FALSE(AsksByDate(lists[0]));  // nothing stored yet
  EXPECT_TRUE(Asks(lists[0], "Accept-Encoding: gzip"));
  EXPECT_EQ(Content("readme.txt"), "read me");

  // Nothing changed: asked by the list's date, answered 304, over one connection.
  const size_t requests = server.RequestCount();
  const size_t connections = server.ConnectionCount();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  lists = ListRequestsFrom(requests);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_TRUE(Asks(lists[0], "If-Modified-Since: " + client.ListDate())) << lists[0];
  EXPECT_EQ(server.RequestCount(), requests + 1);
  EXPECT_EQ(server.ConnectionCount(), connections + 1);
  for (const char* name : {"system\\game.dat", "data\\маленький.txt", "readme.txt"})
    EXPECT_FALSE(ShowedCheckOf(name)) << name;
  const TDateTime stored = options.LastUpdate();
  EXPECT_NE(stored, 0);

  // A new publication: the date no longer matches, and the new list comes in gzip.
  client.SetFile("readme.txt", "read me, version 2");
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("readme.txt"), "read me, version 2");
  EXPECT_GT(options.LastUpdate(), stored);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(ConditionalRun, A304StandsInOnlyForAStoredListThisUpdaterLeft) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  // The stored list changed behind the updater's back: the 304 does not make it count,
  // the list is fetched whole (asked without a date) and stored again.
  const std::string cache = options.SettingsKey() + "\\PatchList\\1";
  std::string stored;
  ASSERT_TRUE(ReadRegString(options.RegRoot, cache, stored));
  ASSERT_TRUE(WriteRegString(options.RegRoot, cache, "archive|readme.txt|XYZ|0|0|0"));
  dir.WriteFile("readme.txt", "damaged");
  engine->ForceFullCheck = true;
  const size_t requests = server.RequestCount();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const std::vector<std::string> lists = ListRequestsFrom(requests);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(AsksByDate(lists[0]));
  EXPECT_FALSE(AsksByDate(lists[1]));
  EXPECT_EQ(Content("readme.txt"), "read me");
  std::string rewritten;
  ASSERT_TRUE(ReadRegString(options.RegRoot, cache, rewritten));
  EXPECT_EQ(WithoutDates(rewritten), WithoutDates(stored));
}

TEST_F(ConditionalRun, SignedListsAreCheckedInflatedAndA304KeepsOnlyTheAcceptedOne) {
  const TSecretKey key = TSecretKey::Generate();
  options.PublicKeys = {FormatPublicKey(key.PublicKey())};
  client.SignWith(&key, {.Kind = TSignedKind::PatchList, .Serial = 10, .Expires = 0});
  client.SetFile("readme.txt", "read me");
  // The signature covers the list as written, not its gzip form.
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Content("readme.txt"), "read me");

  // A 304 keeps the accepted list.
  dir.WriteFile("readme.txt", "damaged");
  engine->ForceFullCheck = true;
  size_t requests = server.RequestCount();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(ListRequestsFrom(requests).size(), 1u);
  EXPECT_EQ(Content("readme.txt"), "read me");

  // A stored list that is not the one accepted (one checksum changed) is not kept alive
  // by a 304: the list comes whole, checked against its signature again.
  const std::string cache = options.SettingsKey() + "\\PatchList\\1";
  std::string stored;
  ASSERT_TRUE(ReadRegString(options.RegRoot, cache, stored));
  std::string tampered = stored;
  const size_t checksum = tampered.find('|', tampered.find('|', tampered.find('|') + 1) + 1) + 1;
  tampered.replace(checksum, 8, "00000000");
  ASSERT_TRUE(WriteRegString(options.RegRoot, cache, tampered));
  requests = server.RequestCount();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const std::vector<std::string> lists = ListRequestsFrom(requests);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(AsksByDate(lists[0]));
  EXPECT_FALSE(AsksByDate(lists[1]));
  // What it stored then is the accepted list again: the next 304 keeps it.
  requests = server.RequestCount();
  Run();
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(ListRequestsFrom(requests).size(), 1u);
}

TEST_F(ConditionalRun, TheNewUpdaterIsAskedForByTheRunningOnesDate) {
  TScriptedResponse updater;
  updater.Body = NewUpdaterBytes();
  updater.LastModified = "Sun, 07 Mar 2010 18:05:09 GMT";
  updater.HonourIfModifiedSince = true;
  server.Route("/updater.exe", updater);
  options.UpdaterUrl = server.Url("/updater.exe");
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::HandedOver) << host.LastStatus();
  const std::string new_path = FromFsPath(dir.Path() / "updater.new.exe");
  ASSERT_TRUE(WaitFor([&] { return FileExists(new_path + ".args"); }));
  ASSERT_TRUE(WaitFor([&] { return FindProcessByPath(new_path) == 0; }));
  RemoveFile(new_path + ".args");

  // Started with the date it was given: asked by it, answered 304, nothing handed over.
  const size_t requests = server.RequestCount();
  TUpdateEngine again(options, host, *dispatcher, executable, engine->ExeDate);
  again.RunUpdate(true);
  EXPECT_EQ(again.LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_FALSE(FileExists(new_path));
  const std::vector<std::string> all = server.Requests();
  ASSERT_GT(all.size(), requests);
  EXPECT_NE(all[requests].find("GET /updater.exe HTTP"), std::string::npos) << all[requests];
  EXPECT_TRUE(Asks(all[requests], "If-Modified-Since: Sun, 07 Mar 2010 18:05:09 GMT"))
      << all[requests];
  // Only the list is ever asked for in gzip.
  EXPECT_FALSE(Asks(all[requests], "Accept-Encoding: gzip"));
}

TEST_F(ConditionalRun, ACompressedListThatDoesNotInflateEndsTheRunAndSaysWhy) {
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  const TDateTime stored = options.LastUpdate();
  const std::string list = client.ListBytes();
  struct TCase {
    const char* name;
    std::string coding;
    std::string body;
  };
  const TCase kCases[] = {
      {"plain bytes under a gzip label", "gzip", list},
      {"cut short", "gzip", GzipCompress(list).substr(0, 40)},
      {"a coding not asked for", "br", list},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TScriptedResponse broken;
    broken.Raw = "HTTP/1.1 200 OK\r\nContent-Encoding: " + c.coding +
                 "\r\nLast-Modified: Tue, 02 Jan 2024 10:00:00 GMT\r\nContent-Length: " +
                 std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    server.Route("/patch/patchlist.xml", broken);
    Run();
    EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
    EXPECT_EQ(host.LastStatus(), "Ошибка загрузки обновлений... (сервер прислал неверный ответ)");
    // Nothing of it was taken: the stored list and its date stay.
    EXPECT_EQ(options.LastUpdate(), stored);
    EXPECT_EQ(Content("readme.txt"), "read me");
  }
}

}  // namespace
}  // namespace quor
