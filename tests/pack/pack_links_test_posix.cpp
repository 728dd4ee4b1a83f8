// Links to files planted in the published folder and the client folder, which only the
// POSIX tests can make (Wine shows a host link to a file as that file).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "pack/file_signing.h"
#include "pack/pack_build.h"
#include "sample_client.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"
#include "trust/signing_keys.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::CheckFileSignature;
using test::ExpectNamesTheLink;
using test::RefusalOf;
using test::TSampleClient;

// A file elsewhere that a link leads to; it must keep its content and date.
class TVictim {
 public:
  TVictim() : path_(temp_.WriteFile("victim", "precious")) {
    // Dated three hours back, so that a write during the test shows in the date even if it leaves
    // the same content.
    fs::last_write_time(ToFsPath(path_),
                        fs::last_write_time(ToFsPath(path_)) - std::chrono::hours(3));
    // Read back from the file rather than computed, since a file system may round the date it
    // stores.
    time_ = fs::last_write_time(ToFsPath(path_));
  }
  const std::string& Path() const { return path_; }
  void PlantLinkAt(const std::string& link) const {
    // Creating a link fails where something already has the name. Removing takes away a link
    // itself and not its target, and a missing file is no error.
    fs::remove(ToFsPath(link));
    fs::create_directories(ToFsPath(link).parent_path());
    fs::create_symlink(ToFsPath(path_), ToFsPath(link));
  }
  void ExpectUntouched() const {
    EXPECT_EQ(test::ReadFileBytes(path_), "precious");
    EXPECT_EQ(fs::last_write_time(ToFsPath(path_)), time_);
  }

 private:
  // Must stay declared before path_, whose initializer already writes a file into this folder.
  test::TTempDir temp_;
  std::string path_;
  fs::file_time_type time_;
};

// The options keep a pointer to `key`, so the caller's key has to live until the build is done.
TPackBuildOptions SignedOptions(const TSecretKey& key) {
  TPackBuildOptions options = TSampleClient::QuickOptions();
  options.Key = &key;
  return options;
}

// After a good signed build, one file is swapped for a link to the victim and the build runs
// again. Whichever way it ends, the victim must keep its content and date.
TEST(BuildPackLinks, ALinkInPlaceOfARecordStopsTheBuildOneInPlaceOfAPublishedFileIsReplaced) {
  struct TCase {
    const char* name;  // below the published folder
    bool refused;      // a record of the build's own; else a file it publishes
  };
  const TCase kCases[] = {
      {".quorpack/lock", true}, {".quorpack/state", true},    {".quorpack/serial", true},
      {"patchlist.xml", false}, {"patchlist.xml.sig", false}, {"readme.txt.lzma", false},
  };
  const TSecretKey key = TSecretKey::Generate();
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TSampleClient client;
    client.Build(SignedOptions(key));
    const TVictim victim;
    const std::string link = client.Temp().File("www/" + std::string(c.name));
    victim.PlantLinkAt(link);
    // Gives the second build something to write: the archive of readme.txt has to change, and with
    // it the signed list.
    client.Write("readme.txt", "changed");

    const std::string refusal = RefusalOf([&] { client.Build(SignedOptions(key)); });

    victim.ExpectUntouched();
    if (c.refused) {
      ExpectNamesTheLink(refusal, link);
      // A refusal leaves the link where it was.
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ToFsPath(link))));
    } else {
      // An empty text means the build was not refused.
      EXPECT_EQ(refusal, "");
      EXPECT_FALSE(fs::is_symlink(fs::symlink_status(ToFsPath(link))));
      EXPECT_EQ(test::UnpackLzma(test::ReadFileBytes(client.ArchivePath("readme.txt"))), "changed");
      // Covers the list and its signature together, so a case that replaced either of them has to
      // end with a pair that matches.
      EXPECT_EQ(CheckFileSignature(client.PatchListPath(), TSignedKind::PatchList, key).Verdict,
                TSignatureVerdict::Valid);
    }
  }
}

TEST(BuildPackLinks, LinksUnderTheNamesOfTemporaryFilesAreNeverWrittenThrough) {
  // Earlier versions wrote these names and renamed them into place.
  const TSecretKey key = TSecretKey::Generate();
  // One victim serves all the links, so a write through any of them shows in the single check at
  // the end.
  const TVictim victim;
  TSampleClient client;
  client.Build(SignedOptions(key));
  for (const char* name : {".quorpack/serial.new", ".quorpack/signature.new",
                           ".quorpack/tmp/serial", "patchlist.xml.new", "options.xml.sig.new"})
    victim.PlantLinkAt(client.Temp().File("www/" + std::string(name)));
  client.Write("readme.txt", "changed");

  const TPackBuildResult result = client.Build(SignedOptions(key));
  // Shows that the build did write the list; otherwise an untouched victim would say little about
  // patchlist.xml.new.
  EXPECT_TRUE(result.PatchListWritten);
  // Signing this file would be the occasion to use options.xml.sig.new, planted above.
  const std::string options = client.Temp().WriteFile("www/options.xml", "<options/>");
  SignFile(options, key, std::nullopt, std::nullopt);
  // Outside a published folder the signature is written beside the file.
  const test::TTempDir plain;
  const std::string loose = plain.WriteFile("options.xml", "<options/>");
  victim.PlantLinkAt(loose + ".sig.new");
  SignFile(loose, key, std::nullopt, std::nullopt);

  victim.ExpectUntouched();
  EXPECT_EQ(CheckFileSignature(options, TSignedKind::Options, key).Verdict,
            TSignatureVerdict::Valid);
  EXPECT_EQ(CheckFileSignature(loose, TSignedKind::Options, key).Verdict, TSignatureVerdict::Valid);
}

// Two links are set up, one to a file outside the client folder and one to the client's own
// readme.txt. The first build follows the inner one and reports the other as skipped; the second
// is told to follow links and publishes both.
TEST(BuildPackLinks, ALinkOutOfTheClientFolderIsPublishedOnlyWhenAskedFor) {
  TSampleClient client;
  const TVictim secret;
  fs::create_symlink(ToFsPath(secret.Path()), ToFsPath(client.ClientPath("secret.key")));
  fs::create_symlink(ToFsPath(client.ClientPath("readme.txt")),
                     ToFsPath(client.ClientPath("system/readme-again.txt")));
  // The temporary folder may itself be reached through a link, so the expected text needs the path
  // with links resolved.
  const std::string resolved = fs::canonical(ToFsPath(secret.Path())).string();

  const TPackBuildResult skipping = client.Build();
  // The one more is system\readme-again.txt; secret.key is not counted.
  EXPECT_EQ(skipping.Files, test::kSampleNames.size() + 1);
  const std::vector<TPackSkipped> skipped = {
      {"secret.key", "symbolic link to a file outside the client folder, " + resolved +
                         " (not followed; --follow-links publishes it)"}};
  EXPECT_EQ(skipping.Skipped, skipped);
  // A target inside the client folder is named relative to it, one outside by its full resolved
  // path, as in `both` below.
  const std::vector<TPackLink> inside = {{"system\\readme-again.txt", "readme.txt"}};
  EXPECT_EQ(skipping.Followed, inside);
  EXPECT_FALSE(fs::exists(ToFsPath(client.ArchivePath("secret.key"))));
  // Not even the name of the skipped file may appear in the list players get.
  EXPECT_EQ(test::ReadFileBytes(client.PatchListPath()).find("secret.key"), std::string::npos);
  EXPECT_EQ(test::UnpackLzma(test::ReadFileBytes(client.ArchivePath("system\\readme-again.txt"))),
            client.Files().at("readme.txt"));

  TPackBuildOptions following = TSampleClient::QuickOptions();
  following.FollowLinks = true;
  const TPackBuildResult followed = client.Build(following);
  EXPECT_TRUE(followed.Skipped.empty());
  const std::vector<TPackLink> both = {{"secret.key", resolved},
                                       {"system\\readme-again.txt", "readme.txt"}};
  EXPECT_EQ(followed.Followed, both);
  EXPECT_EQ(test::UnpackLzma(test::ReadFileBytes(client.ArchivePath("secret.key"))), "precious");
  // Publishing through the link reads the target and must leave its content and date alone.
  secret.ExpectUntouched();
}

}  // namespace
}  // namespace quor
