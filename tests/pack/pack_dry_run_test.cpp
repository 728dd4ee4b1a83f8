// A dry run of a build: nothing in the published folder changes, and what it foretells is
// what the build then does, down to the bytes the players' folder changes by.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "pack/pack_build.h"
#include "sample_client.h"
#include "shell/file_utils.h"
#include "trust/signing_keys.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TSampleClient;

const std::string kGame = "system\\game.exe";

// One file or folder of the published folder as a later look can tell it apart.
struct TEntry {
  bool Folder = false;
  bool Link = false;
  int64_t Size = 0;
  fs::file_time_type Time;
  std::string Content;

  friend bool operator==(const TEntry&, const TEntry&) = default;
};
using TSnapshot = std::map<std::string, TEntry>;  // path below the folder -> entry

// A missing folder gives an empty map, and so does an existing folder with nothing in it. Paths
// are keyed relative to the folder with forward slashes, whatever the platform. The iterator does
// not descend into links to folders, so such a link is one entry of its own.
TSnapshot Snapshot(const std::string& folder) {
  TSnapshot snapshot;
  const fs::path root = ToFsPath(folder);
  if (!fs::exists(fs::symlink_status(root))) return snapshot;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    TEntry entry;
    const fs::file_status status = item.symlink_status();
    entry.Link = fs::is_symlink(status);
    entry.Folder = fs::is_directory(status);
    // Unlike the status above, this follows a link and gives the date of its target; a link that
    // leads nowhere makes it throw.
    entry.Time = fs::last_write_time(item.path());
    // Folders and links keep size 0 and empty content, so two of them compare by kind and date
    // alone.
    if (fs::is_regular_file(status)) {
      entry.Size = static_cast<int64_t>(item.file_size());
      entry.Content = ReadFileBytes(FromFsPath(item.path()));
    }
    snapshot[fs::relative(item.path(), root).generic_string()] = entry;
  }
  return snapshot;
}

// The test is on the start of the relative path, so it shuts out the work folder itself and
// whatever lies below it, such as ".quorpack/lock".
bool Published(const std::string& path) {
  return !path.starts_with(".quorpack");
}

// The bytes of the files players are served that `after` has new or rewritten (dated
// anew), and of those it lost.
std::pair<int64_t, int64_t> PublishedChange(const TSnapshot& before, const TSnapshot& after) {
  int64_t written = 0;
  int64_t removed = 0;
  for (const auto& [path, entry] : after) {
    if (!Published(path) || entry.Folder) continue;
    const auto old = before.find(path);
    // A rewritten file counts with its whole new size, not with the difference: a new file of 5
    // bytes and a 100-byte one rewritten as 120 give 125. The date decides, so a file rewritten
    // with the same bytes counts too.
    if (old == before.end() || old->second.Time != entry.Time) written += entry.Size;
  }
  for (const auto& [path, entry] : before) {
    // The old bytes of a rewritten file are not counted here, since its path is still in `after`.
    if (Published(path) && !entry.Folder && after.count(path) == 0) removed += entry.Size;
  }
  return {written, removed};
}

// Every published file dated two days back, so a rewrite shows in its date.
void AgePublished(const TSampleClient& client) {
  const fs::path root = ToFsPath(client.OutDir());
  if (!fs::exists(root)) return;
  for (const fs::directory_entry& item : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows a link, so the second check is what keeps a link's target from being
    // dated back. Folders keep their dates.
    if (item.is_regular_file() && !item.is_symlink()) test::AgeFile(FromFsPath(item.path()), 48);
  }
}

void ExpectSameForecast(const TPackBuildResult& dry, const TPackBuildResult& real) {
  EXPECT_EQ(dry.Files, real.Files);
  EXPECT_EQ(dry.Compressed, real.Compressed);
  EXPECT_EQ(dry.Kept, real.Kept);
  EXPECT_EQ(dry.Removed, real.Removed);
  EXPECT_EQ(dry.DeltaTargets, real.DeltaTargets);
  EXPECT_EQ(dry.TotalSize, real.TotalSize);
  EXPECT_EQ(dry.TotalArchiveSize, real.TotalArchiveSize);
  EXPECT_EQ(dry.CompressedSize, real.CompressedSize);
  EXPECT_EQ(dry.ChangedFiles, real.ChangedFiles);
  EXPECT_EQ(dry.ChangedArchiveSize, real.ChangedArchiveSize);
  EXPECT_EQ(dry.DeltasWritten, real.DeltasWritten);
  EXPECT_EQ(dry.DeltasWrittenSize, real.DeltasWrittenSize);
  EXPECT_EQ(dry.DeltasListed, real.DeltasListed);
  EXPECT_EQ(dry.DeltasRemoved, real.DeltasRemoved);
  EXPECT_EQ(dry.PublishedBytesWritten, real.PublishedBytesWritten);
  EXPECT_EQ(dry.PublishedBytesRemoved, real.PublishedBytesRemoved);
  EXPECT_EQ(dry.PatchListWritten, real.PatchListWritten);
  EXPECT_EQ(dry.StateWritten, real.StateWritten);
  EXPECT_EQ(dry.StaleSignatureRemoved, real.StaleSignatureRemoved);
  // Only the presence of a signature is compared, not what it holds.
  EXPECT_EQ(dry.Signature.has_value(), real.Signature.has_value());
}

// Each case prepares a client, dates the published files back, takes a snapshot, runs dry and then
// builds for real with the same options. The dry run has to come first: after the real build there
// would be nothing left to foretell.
TEST(BuildPackDryRun, ChangesNothingAndForetellsWhatTheBuildThenDoes) {
  const TSecretKey key = TSecretKey::Generate();
  struct TCase {
    const char* what;
    // What the published folder went through before, and the change the dry run sees.
    std::function<void(TSampleClient&, TPackBuildOptions&)> before;
    // These three say whether the dry run must report something to compress, published bytes
    // removed and targets of deltas.
    bool compresses;
    bool removes;
    bool deltas;
  };
  // Sets the key in the options it is handed. Given the case's own options, it makes the dry run
  // and the real build signed as well; given a local copy, it signs the preparing build alone. The
  // options hold a pointer, so `key` has to outlive the cases.
  const auto signed_build = [&key](TSampleClient& c, TPackBuildOptions& options) {
    options.Key = &key;
    c.Build(options);
  };
  const TCase kCases[] = {
      {"a first build, into a folder not made yet", [](TSampleClient&, TPackBuildOptions&) {}, true,
       false, false},
      {"nothing changed", [](TSampleClient& c, TPackBuildOptions&) { c.Build(); }, false, false,
       false},
      {"a file changed (with deltas), one new, one gone",
       [](TSampleClient& c, TPackBuildOptions&) {
         c.Build();
         std::string game = c.Files().at(kGame);
         // XOR with a value other than zero always changes the byte. The client file thus differs
         // from the published version in one byte and in six more at its end.
         game[1000] = static_cast<char>(game[1000] ^ 0x33);
         c.Write(kGame, game + "longer");
         c.Write("system\\new.dat", "fresh");
         c.Remove("readme.txt");
       },
       true, true, true},
      {"an archive damaged in the published folder",
       [](TSampleClient& c, TPackBuildOptions&) {
         c.Build();
         // The client file stays as it was, so the build can learn only from the published folder
         // that this archive must be made again. It is replaced, not lost, hence no removed bytes
         // are expected.
         c.Temp().WriteFile("www\\readme.txt.lzma", "not an archive");
       },
       true, false, false},
      {"signed again, nothing changed",
       [&](TSampleClient& c, TPackBuildOptions& options) { signed_build(c, options); }, false,
       false, false},
      {"unsigned after a signed build, the list changed: its signature goes",
       [&](TSampleClient& c, TPackBuildOptions&) {
         // A separate set of options, so that the case's own stay without a key and the builds
         // that follow are unsigned.
         TPackBuildOptions signing = TSampleClient::QuickOptions();
         signed_build(c, signing);
         c.Write("readme.txt", "another text");
       },
       true, true, false},
      {"deltas turned off after a build that made some",
       [](TSampleClient& c, TPackBuildOptions& options) {
         c.Build();
         // The second build needs a changed file to have a delta to make; with the history then
         // set to 0, the deltas go although nothing is compressed.
         c.Write(kGame, c.Files().at(kGame) + "x");
         c.Build();
         options.DeltaHistory = 0;
       },
       false, true, false},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TSampleClient client;
    TPackBuildOptions options = TSampleClient::QuickOptions();
    c.before(client, options);
    AgePublished(client);
    const TSnapshot before = Snapshot(client.OutDir());

    // DryRun is set on a copy, because the real build below uses `options` again.
    TPackBuildOptions dry_options = options;
    dry_options.DryRun = true;
    const TPackBuildResult dry = client.Build(dry_options);

    EXPECT_TRUE(Snapshot(client.OutDir()) == before) << "the dry run changed the folder";
    // A first build starts without the folder. Had the dry run made it and left it empty, both
    // snapshots would be empty and equal, so this check alone would notice.
    EXPECT_EQ(fs::exists(ToFsPath(client.OutDir())), !before.empty());
    EXPECT_EQ(!dry.Compressed.empty(), c.compresses);
    EXPECT_EQ(dry.PublishedBytesRemoved > 0, c.removes);
    EXPECT_EQ(!dry.DeltaTargets.empty(), c.deltas);

    const TPackBuildResult real = client.Build(options);
    ExpectSameForecast(dry, real);
    // `before` still describes the start of the real build, as the dry run was just shown to have
    // changed nothing. The forecast is thus measured against the files themselves and not only
    // against the build's own report.
    const auto [written, removed] = PublishedChange(before, Snapshot(client.OutDir()));
    EXPECT_EQ(real.PublishedBytesWritten, written);
    EXPECT_EQ(real.PublishedBytesRemoved, removed);
  }
}

TEST(BuildPackDryRun, HoldsTheLockABuildLeftAndLeavesNoneWhereThereWasNone) {
  TSampleClient client;
  client.Build();
  const std::string lock = client.Temp().File("www\\.quorpack\\lock");
  {
    // Another build at work: the dry run waits for none and says so.
    const TFileStream held(lock, TFileMode::ReadWriteExclusive);
    TPackBuildOptions options = TSampleClient::QuickOptions();
    options.DryRun = true;
    EXPECT_NE(test::RefusalOf([&] { client.Build(options); }).find("another quorpack"),
              std::string::npos);
  }
  // With the lock file gone, one found after the next dry run could only have been left by that
  // run.
  fs::remove(ToFsPath(lock));
  TPackBuildOptions options = TSampleClient::QuickOptions();
  options.DryRun = true;
  client.Build(options);
  EXPECT_FALSE(fs::exists(fs::symlink_status(ToFsPath(lock))));
}

}  // namespace
}  // namespace quor
