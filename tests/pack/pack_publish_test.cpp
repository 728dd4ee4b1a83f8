#include "pack/pack_publish.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pack/published_name.h"
#include "pack/sample_client.h"
#include "patch/patch_list.h"
#include "shell/contained_tree.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

// Whether a player who fetches the list in `dest` now finds every archive it names there
// (an archive a rebuild replaced may be in its new version already: the publication's
// names cannot tell versions apart). True too while there is no list yet.
::testing::AssertionResult ListedFilesAreThere(const std::string& dest) {
  const std::string list_path = dest + "/patchlist.xml";
  if (!fs::exists(ToFsPath(list_path))) return ::testing::AssertionSuccess();
  TPatchMap map;
  ReadPatchList(test::ReadFileBytes(list_path), map);
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
    const std::string archive = dest + "/" + NativePath(PublishedName(item->ArchiveName()));
    if (GetFileSize64(archive) < 0)
      return ::testing::AssertionFailure() << item->ArchiveName() << " is not there";
  }
  return ::testing::AssertionSuccess();
}

std::string Dated(const std::string& root) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(ToFsPath(root))) {
    if (!entry.is_regular_file()) continue;
    const std::string name = FromFsPath(entry.path().lexically_relative(ToFsPath(root)));
    if (name.rfind(".quorpack", 0) == 0) continue;
    text += name + " " + std::to_string(entry.file_size()) + " " +
            std::to_string(*FileModifiedSeconds(TContainedPath::OfLeaf(FromFsPath(entry.path())))) +
            "\n";
  }
  return text;
}

TEST(PublishBuild, APlayerNeverMeetsAListWhoseArchivesAreMissing) {
  test::TSampleClient client;
  client.Build();
  test::TTempDir served;
  const std::string dest = served.File("site");
  TPublishOptions options;
  options.OutDir = client.OutDir();
  options.Dest = dest;
  options.Delete = true;
  size_t steps = 0;
  options.OnStep = [&](const std::string& name) {
    ++steps;
    EXPECT_TRUE(ListedFilesAreThere(dest)) << "after " << name;
  };
  // The list's turn comes last: the list and its compressed copy.
  const std::vector<std::string> list_turn = {"patchlist.xml", "patchlist.xml.gz"};
  const TPublishResult first = PublishBuild(options);
  ASSERT_GE(first.Copied.size(), 2u);
  EXPECT_EQ(std::vector(first.Copied.end() - 2, first.Copied.end()), list_turn);
  EXPECT_EQ(steps, first.Copied.size());
  // Everything, with its date: the updaters tell lists apart by their dates.
  EXPECT_EQ(Dated(dest), Dated(client.OutDir()));

  // The next version changes a file, adds one and drops one.
  client.Write("readme.txt", "read me, the second edition");
  client.Write("новое\\карта.dat", std::string(70000, 'm'));
  client.Remove(client.Names().front() == "readme.txt" ? client.Names()[1] : client.Names()[0]);
  client.Build();
  steps = 0;
  const TPublishResult second = PublishBuild(options);
  ASSERT_GE(second.Copied.size(), 2u);
  EXPECT_EQ(std::vector(second.Copied.end() - 2, second.Copied.end()), list_turn);
  EXPECT_EQ(second.Deleted.size(), 1u);
  EXPECT_GT(second.Unchanged.size(), 0u);
  EXPECT_EQ(steps, second.Copied.size() + second.Deleted.size());
  EXPECT_EQ(Dated(dest), Dated(client.OutDir()));

  // Nothing to do the third time.
  const TPublishResult third = PublishBuild(options);
  EXPECT_TRUE(third.Copied.empty());
  EXPECT_TRUE(third.Deleted.empty());
}

TEST(PublishBuild, ADryRunSaysWhatItWouldDoAndDoesNothing) {
  test::TSampleClient client;
  client.Build();
  test::TTempDir served;
  TPublishOptions options;
  options.OutDir = client.OutDir();
  options.Dest = served.File("site");
  options.DryRun = true;
  const TPublishResult planned = PublishBuild(options);
  EXPECT_FALSE(fs::exists(ToFsPath(options.Dest)));
  options.DryRun = false;
  const TPublishResult done = PublishBuild(options);
  EXPECT_EQ(planned.Copied, done.Copied);
  EXPECT_EQ(planned.CopiedBytes, done.CopiedBytes);
}

TEST(PublishBuild, AFolderThatIsNoPublicationIsRefused) {
  test::TTempDir empty;
  TPublishOptions options;
  options.OutDir = empty.File("");
  options.Dest = empty.File("site");
  EXPECT_THROW(PublishBuild(options), std::runtime_error);
  EXPECT_FALSE(fs::exists(ToFsPath(options.Dest)));
}

}  // namespace
}  // namespace quor
