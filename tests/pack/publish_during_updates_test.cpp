// Players updating while quorpack publish copies a new build into the folder they are
// served from: at every step of the copy a player who has the last version and one who
// installs afresh each run once against the folder as it then is.

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine/messages.h"
#include "engine/update_run_fixture.h"
#include "pack/output_files.h"
#include "pack/pack_publish.h"
#include "pack/published_name.h"
#include "pack/sample_client.h"
#include "shell/contained_tree.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

constexpr char kSite[] = "/site/";

// `seconds` since 1970 as an HTTP date.
std::string HttpDate(int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &time);
#else
  gmtime_r(&time, &parts);
#endif
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

// One player: its own installation and stored state, the same server.
struct TPlayer {
  TPlayer(const std::string& list_url, const std::string& folder) {
    std::filesystem::create_directories(ToFsPath(folder));
    options.Uid = "publish-" + FromFsPath(std::filesystem::path(folder).filename());
    options.PatchListUrl = list_url;
    ApplyHomeDirRule(options, folder + "/updater.exe");
    engine =
        std::make_unique<TUpdateEngine>(options, host, *dispatcher, folder + "/updater.exe", 0);
    host.Attach(options, *engine);
  }
  void Run() {
    host.Statuses.clear();
    engine->RunUpdate(false);
  }

  test::TRegistrySandbox sandbox;
  std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
  test::TTestHost host;
  std::unique_ptr<TUpdateEngine> engine;
};

class PublishDuringUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder as a web server serves it: whatever is on its disk at the request.
    server.RouteOthers([this](const std::string& path) -> std::optional<test::TScriptedResponse> {
      test::TScriptedResponse answer;
      answer.Status = 404;
      if (path.rfind(kSite, 0) != 0) return answer;
      std::string name = path.substr(std::strlen(kSite));
      std::replace(name.begin(), name.end(), '/', '\\');
      const TContainedPath file{site, NativePath(PublishedName(name))};
      if (GetFileSize64(file.Full()) < 0) {
        // The signature of an unsigned publication is missing by design.
        if (name != kPatchListSignatureFileName) {
          const std::lock_guard lock(mutex);
          missing.insert(name);
        }
        return answer;
      }
      answer.Status = 200;
      answer.Body = test::ReadFileBytes(file.Full());
      if (const std::optional<int64_t> dated = FileModifiedSeconds(file))
        answer.LastModified = HttpDate(*dated);
      return answer;
    });
  }

  // Each file of `like` that the player has, by its CRC-32 (a mismatch prints short).
  static std::map<std::string, uint32_t> Installed(const TPlayer& player,
                                                   const std::map<std::string, std::string>& like) {
    std::map<std::string, uint32_t> found;
    for (const auto& [name, bytes] : like) {
      const std::string path = player.options.HomeDir() + NativePath(name);
      if (GetFileSize64(path) >= 0) found[name] = test::Crc(test::ReadFileBytes(path));
    }
    return found;
  }
  static std::map<std::string, uint32_t> Crcs(const std::map<std::string, std::string>& files) {
    std::map<std::string, uint32_t> crcs;
    for (const auto& [name, bytes] : files) crcs[name] = test::Crc(bytes);
    return crcs;
  }

  test::TTempDir dir;
  test::THttpTestServer server;
  test::TSampleClient client;
  const std::string site = FolderRoot(dir.File("site"));
  std::mutex mutex;
  std::set<std::string> missing;  // names asked for and not there
};

// A player asks for the list, then for what it names: at no step of a publish does a list
// name an archive the folder lacks. One who already has the last version ends well at
// every step; one who installs while archives are replaced in place under the old list
// can meet a replaced archive, as with any copy (the names cannot tell versions apart),
// and then only that file fails; once the new list is there, both get the new version.
TEST_F(PublishDuringUpdates, NoPlayerMeetsAListWhoseArchivesAreMissing) {
  client.Build();
  TPublishOptions publish;
  publish.OutDir = client.OutDir();
  publish.Dest = site;
  publish.Delete = true;
  PublishBuild(publish);
  const std::string list_url = server.Url(std::string(kSite) + "patchlist.xml");
  const std::map<std::string, std::string> v1 = client.Files();
  TPlayer current(list_url, dir.File("current"));
  current.Run();
  ASSERT_EQ(current.engine->LastEnd(), TRunEnd::Success) << current.host.LastStatus();
  ASSERT_EQ(Installed(current, v1), Crcs(v1));

  // The next build changes a file in place, adds some and drops one.
  const std::string changed = "readme.txt";
  client.Write(changed, "read me, the second edition");
  for (unsigned i = 0; i < 4; ++i)
    client.Write("новое\\карта" + std::to_string(i) + ".dat", test::RandomBytes(30000, 70 + i));
  const std::string dropped =
      client.Names().front() == changed ? client.Names()[1] : client.Names()[0];
  client.Remove(dropped);
  client.Build();
  const std::map<std::string, std::string> v2 = client.Files();

  int step = 0;
  bool list_placed = false;
  publish.OnStep = [&](const std::string& name) {
    SCOPED_TRACE("after " + name);
    list_placed = list_placed || name == "patchlist.xml";
    current.Run();
    EXPECT_EQ(current.engine->LastEnd(), TRunEnd::Success) << current.host.LastStatus();
    TPlayer fresh(list_url, dir.File("fresh" + std::to_string(++step)));
    fresh.Run();
    if (list_placed) {
      EXPECT_EQ(fresh.engine->LastEnd(), TRunEnd::Success) << fresh.host.LastStatus();
      EXPECT_EQ(Installed(fresh, v2), Crcs(v2));
    } else if (fresh.engine->LastEnd() != TRunEnd::Success) {
      EXPECT_TRUE(fresh.host.Showed(FormatText(EngineText(TText::PatchCheckError), {changed})))
          << fresh.host.LastStatus();
    }
    const std::lock_guard lock(mutex);
    EXPECT_TRUE(missing.empty()) << "asked for and missing: " << *missing.begin();
  };
  const TPublishResult result = PublishBuild(publish);
  EXPECT_TRUE(list_placed);
  EXPECT_EQ(result.Deleted.size(), 1u);
  EXPECT_EQ(Installed(current, v2), Crcs(v2));
  EXPECT_EQ(step, static_cast<int>(result.Copied.size() + result.Deleted.size()));
}

}  // namespace
}  // namespace quor
