// Links to folders planted in the published folder and in the client folder (junctions on
// Windows), as whoever may write there could plant them: quorpack writes and deletes
// nothing through them and says which link stopped it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "pack/file_signing.h"
#include "pack/pack_build.h"
#include "sample_client.h"
#include "shell/file_utils.h"
#include "support/file_setup.h"
#include "support/temp_dir.h"
#include "trust/signing_keys.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::ExpectNamesTheLink;
using test::RefusalOf;
using test::TSampleClient;

// Every file below `folder` with its content, folders by their names alone.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = FromFsPath(fs::relative(entry.path(), folder));
    files[name] = entry.is_directory() ? "(folder)" : test::ReadFileBytes(FromFsPath(entry.path()));
  }
  return files;
}

// A folder elsewhere that looks like what a build works in: a work folder's leftovers and
// history, archives of the sample's names, so that a build through a link would find
// something to delete, replace or keep there.
class Elsewhere {
 public:
  Elsewhere() {
    temp_.WriteFile("tmp\\unfinished.lzma", "not the build's");
    temp_.WriteFile("history\\0BADF00D-4.lzma", "not the build's");
    temp_.WriteFile("state", "quorpack-state 3\npreset 0\npublication 1\n");
    temp_.WriteFile("game.exe.lzma", "not an archive of the build's");
    temp_.WriteFile("data\\level1.dat.lzma", "not an archive of the build's");
    before_ = Snapshot(temp_.Path());
  }
  std::string Path() const { return FromFsPath(temp_.Path()); }
  void ExpectUntouched() const { EXPECT_EQ(Snapshot(temp_.Path()), before_); }

 private:
  test::TTempDir temp_;
  std::map<std::string, std::string> before_;
};

TEST(BuildPackLinks, ALinkInPlaceOfAFolderTheBuildWorksInStopsItBeforeAnythingChanges) {
  struct TCase {
    const char* name;
    const char* link;   // below the published folder
    bool built_before;  // a good build came first, and the client changed since
  };
  const TCase kCases[] = {
      {"the work folder", ".quorpack", false},
      {"the work folder of a publication", ".quorpack", true},
      {"the unfinished files' folder", ".quorpack\\tmp", true},
      {"the history", ".quorpack\\history", true},
      {"a folder of archives, before the first build", "system", false},
      {"a folder of archives that deletes and replaces", "system", true},
      {"a folder below one", "system\\data", true},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TSampleClient client;
    const Elsewhere elsewhere;
    std::map<std::string, std::string> published;
    if (c.built_before) {
      client.Build();
      published = Snapshot(ToFsPath(client.OutDir()));
      // The build would replace game.exe's archive and delete level1.dat's.
      client.Write("system\\game.exe", "a new version");
      client.Remove("system\\data\\level1.dat");
    }
    const std::string link = client.Temp().File("www\\" + std::string(c.link));
    fs::remove_all(ToFsPath(link));
    fs::create_directories(ToFsPath(link).parent_path());
    const test::TFolderJunction junction(elsewhere.Path(), link);
    if (c.built_before) published = Snapshot(ToFsPath(client.OutDir()));

    ExpectNamesTheLink(RefusalOf([&] { client.Build(); }), link);
    elsewhere.ExpectUntouched();
    if (c.built_before) {
      EXPECT_EQ(Snapshot(ToFsPath(client.OutDir())), published);
    } else {
      EXPECT_FALSE(fs::exists(ToFsPath(client.PatchListPath())));
    }
  }
}

TEST(BuildPackLinks, SigningInAPublishedFolderWhoseWorkFolderIsALinkIsRefused) {
  const test::TTempDir temp;
  const Elsewhere elsewhere;
  const std::string file = temp.WriteFile("www\\options.xml", "<options/>");
  const test::TFolderJunction junction(elsewhere.Path(), temp.File("www\\.quorpack"));
  const TSecretKey key = TSecretKey::Generate();

  ExpectNamesTheLink(RefusalOf([&] { SignFile(file, key, std::nullopt, std::nullopt); }),
                     temp.File("www\\.quorpack"));
  elsewhere.ExpectUntouched();
  EXPECT_FALSE(fs::exists(ToFsPath(file + ".sig")));
}

TEST(BuildPackLinks, AFolderLinkInTheClientIsNotFollowed) {
  TSampleClient client;
  const test::TTempDir outside;
  outside.WriteFile("secret.txt", "the operator's secret");
  const test::TFolderJunction junction(FromFsPath(outside.Path()), client.ClientPath("linked"));

  const TPackBuildResult result = client.Build();

  EXPECT_EQ(result.Files, test::kSampleNames.size());
  const std::vector<TPackSkipped> skipped = {
      {"linked", "symbolic link to a folder (not followed)"}};
  EXPECT_EQ(result.Skipped, skipped);
  EXPECT_FALSE(fs::exists(ToFsPath(client.ArchivePath("linked\\secret.txt"))));
  EXPECT_EQ(test::ReadFileBytes(client.PatchListPath()).find("secret"), std::string::npos);
}

}  // namespace
}  // namespace quor
