// Update runs over an installation folder in which someone with fewer rights than the
// updater planted links to places outside it.

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/messages.h"
#include "shell/file_utils.h"
#include "support/test_data.h"
#include "update_run_fixture.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::CompressibleBytes;
using test::TScriptedResponse;

class PlantedLinksRun : public UpdateRun {
 protected:
  test::TTempDir elsewhere;  // what the links lead to; nothing may change there

  void SetUp() override {
    UpdateRun::SetUp();
    elsewhere.WriteFile("victim.dat", "precious");
  }
  // Every file outside, with its content.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere.Path())) {
      if (entry.is_regular_file())
        files[FromFsPath(fs::relative(entry.path(), elsewhere.Path()))] =
            test::ReadFileBytes(FromFsPath(entry.path()));
    }
    return files;
  }
};

TEST_F(PlantedLinksRun, AFileBehindAFolderLinkIsNotWrittenAndIsReported) {
  fs::create_directory_symlink(elsewhere.Path(), dir.Path() / "data");
  const auto before = Outside();
  Run(true);
  EXPECT_EQ(engine->LastEnd(), TRunEnd::Failed);
  EXPECT_EQ(engine->LastEndReason(), TEndReason::NotUpdated);
  EXPECT_EQ(host.LastStatus(), EngineText(TText::FilesNotUpdated));
  EXPECT_EQ(engine->NotUpdatedFiles(), std::vector<std::string>{"data\\маленький.txt"});
  EXPECT_EQ(Outside(), before);
  // The other files are in place.
  EXPECT_EQ(Content("readme.txt"), "read me");
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "data"));
}

TEST_F(PlantedLinksRun, LinksInTheUpdatersOwnPlacesAreReplacedNotFollowed) {
  // A partial archive, a file of the installation and the new file's name all point
  // outside: the run puts its own files there instead, and the targets stay as they were.
  fs::create_symlink(elsewhere.Path() / "victim.dat", dir.Path() / "readme.txt.lzma.part");
  fs::create_symlink(elsewhere.Path() / "victim.dat", dir.Path() / "readme.txt");
  fs::create_directories(dir.Path() / "system");
  fs::create_symlink(elsewhere.Path() / "victim.dat", dir.Path() / "system" / "game.quornew");
  const auto before = Outside();
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Outside(), before);
  EXPECT_FALSE(fs::is_symlink(dir.Path() / "readme.txt"));
  EXPECT_EQ(Content("readme.txt"), "read me");
  EXPECT_EQ(Content("system\\game.dat"), CompressibleBytes(200000, 1));
  EXPECT_TRUE(Leftovers().empty()) << ::testing::PrintToString(Leftovers());
}

TEST_F(PlantedLinksRun, ACacheFolderLinkIsNeitherFilledNorPruned) {
  options.Flags |= TOptions::kFlagUseLocalCache;
  elsewhere.WriteFile("test-game/unlisted.dat.lzma", "an archive the list does not name");
  fs::create_directory_symlink(elsewhere.Path(), dir.Path() / "$QUORUPDATER.CACHE");
  const auto before = Outside();
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::Success) << host.LastStatus();
  EXPECT_EQ(Outside(), before);
  EXPECT_EQ(Content("readme.txt"), "read me");
}

TEST_F(PlantedLinksRun, ANewUpdatersNameThatIsALinkIsReplaced) {
  fs::create_symlink(elsewhere.Path() / "victim.dat", dir.Path() / "updater.new.exe");
  TScriptedResponse updater;
  updater.Body = NewUpdaterBytes();
  updater.LastModified = "Sun, 07 Mar 2030 18:05:09 GMT";
  server.Route("/updater.exe", updater);
  options.UpdaterUrl = server.Url("/updater.exe");
  const auto before = Outside();
  Run(true);
  ASSERT_EQ(engine->LastEnd(), TRunEnd::HandedOver) << host.LastStatus();
  EXPECT_EQ(Outside(), before);
  EXPECT_FALSE(fs::is_symlink(dir.Path() / "updater.new.exe"));
  EXPECT_EQ(test::ReadFileBytes(FromFsPath(dir.Path() / "updater.new.exe")), updater.Body);
}

}  // namespace
}  // namespace quor
