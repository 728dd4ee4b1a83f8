// The deltas a build publishes beside the archives: which are made, kept and removed,
// and that each one turns its base into the listed file.

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "pack/diff_delta_maker.h"
#include "pack/pack_build.h"
#include "pack/pack_verify.h"
#include "pack/published_name.h"
#include "patch/patch_list.h"
#include "sample_client.h"
#include "shell/file_utils.h"
#include "support/delta_apply.h"
#include "support/temp_dir.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TSampleClient;
using test::ZlibCrc;

const std::string kGame = "system\\game.exe";
const std::string kBig = "big\\archive.bin";

// The content with one byte in every 4 KiB changed, and `grow` bytes more at the end (so
// the build sees a new size whatever the clock's resolution).
std::string Edited(std::string bytes, uint32_t seed, size_t grow = 1) {
  for (size_t at = seed % 4096; at < bytes.size(); at += 4096)
    bytes[at] =
        static_cast<char>(static_cast<uint8_t>(bytes[at]) ^ static_cast<uint8_t>(0x5Au + seed));
  return bytes + std::string(grow, static_cast<char>('a' + seed));
}

std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// zstd's own reading of a delta: one frame, decoded with the base as its prefix.
std::string ApplyDelta(const std::string& base, const std::string& delta) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(),
                                                                     &ZSTD_freeDCtx);
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kMaxDeltaWindowLog);
  ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size());
  const unsigned long long size = ZSTD_getFrameContentSize(delta.data(), delta.size());
  if (size == ZSTD_CONTENTSIZE_UNKNOWN || size == ZSTD_CONTENTSIZE_ERROR)
    return "<no content size>";
  std::string out(static_cast<size_t>(size), '\0');
  ZSTD_inBuffer in{delta.data(), delta.size(), 0};
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  const size_t left = ZSTD_decompressStream(context.get(), &output, &in);
  if (ZSTD_isError(left)) return std::string("<") + ZSTD_getErrorName(left) + ">";
  if (left != 0 || in.pos != in.size || output.pos != out.size()) return "<frame not whole>";
  return out;
}

// The same with the zstd program, where it is installed: nullopt when it is not.
std::optional<std::string> ApplyWithZstdTool(const test::TTempDir& temp, const std::string& base,
                                             const std::string& delta) {
#ifdef _WIN32
  (void)temp, (void)base, (void)delta;
  return std::nullopt;
#else
  if (std::system("command -v zstd >/dev/null 2>&1") != 0) return std::nullopt;
  const std::string base_path = temp.WriteFile("tool-base", base);
  const std::string delta_path = temp.WriteFile("tool-delta", delta);
  const std::string out_path = temp.File("tool-out");
  fs::remove(out_path);
  const std::string command =
      "zstd -q -d --patch-from='" + base_path + "' '" + delta_path + "' -o '" + out_path + "'";
  if (std::system(command.c_str()) != 0) return "<zstd failed>";
  return ReadFileBytes(out_path);
#endif
}

std::string DeltaPath(const TSampleClient& client, const std::string& name, uint32_t base) {
  return client.Temp().File("www\\" + PublishedName(DeltaFileName(name, base)));
}

// Each file's deltas as the updater's reader finds them in the patch list.
std::map<std::string, std::vector<TDeltaItem>> ListedDeltas(const TSampleClient& client) {
  TPatchMap map;
  ReadPatchList(ReadFileBytes(client.PatchListPath()), map);
  std::map<std::string, std::vector<TDeltaItem>> deltas;
  for (auto it = map.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
    if (!item->Deltas.empty()) deltas[item->Original.FileName] = item->Deltas;
  }
  return deltas;
}

// Every .delta file of the published folder, by its name there.
std::vector<std::string> DeltaFilesOnDisk(const TSampleClient& client) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(ToFsPath(client.OutDir()))) {
    if (entry.path().extension() == kDeltaSuffix) found.push_back(FromFsPath(entry.path()));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A first publication of the sample, then one with the game changed; returns the game's
// first version.
std::string PublishAGameChange(TSampleClient& client,
                               const TPackBuildOptions& options = TSampleClient::QuickOptions()) {
  client.Build(options);
  const std::string first = client.Files().at(kGame);
  client.Write(kGame, Edited(first, 1));
  client.Build(options);
  return first;
}

// Flips a byte in the middle of the game's delta from `base`.
void DamageGameDelta(const TSampleClient& client, const std::string& base) {
  const std::string name = "www\\" + PublishedName(DeltaFileName(kGame, ZlibCrc(base)));
  std::string bytes = ReadFileBytes(client.Temp().File(name));
  bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
  client.Temp().WriteFile(name, bytes);
}

// The listed deltas of `name` start from `bases` (in that order), and each delta file
// has its listed size and CRC-32 and turns its base into the current file.
void ExpectDeltas(const TSampleClient& client, const std::string& name,
                  const std::vector<std::string>& bases) {
  SCOPED_TRACE(name);
  const auto listed = ListedDeltas(client);
  const auto found = listed.find(name);
  const std::vector<TDeltaItem> deltas =
      found == listed.end() ? std::vector<TDeltaItem>{} : found->second;
  ASSERT_EQ(deltas.size(), bases.size());
  const std::string& target = client.Files().at(name);
  for (size_t i = 0; i < bases.size(); ++i) {
    EXPECT_EQ(deltas[i].Base, ZlibCrc(bases[i]));
    const std::string delta = ReadFileBytes(DeltaPath(client, name, deltas[i].Base));
    EXPECT_EQ(static_cast<int64_t>(delta.size()), deltas[i].Size);
    EXPECT_EQ(ZlibCrc(delta), deltas[i].Checksum);
    EXPECT_TRUE(ApplyDelta(bases[i], delta) == target) << "delta " << i << " gives another file";
  }
}

TEST(BuildPackDeltas, ChangedFilesGetDeltasThatTurnTheirOldVersionIntoTheNewOne) {
  TSampleClient client;
  client.Build();
  const std::string old_game = client.Files().at(kGame);
  const std::string old_big = client.Files().at(kBig);
  client.Write(kGame, Edited(old_game, 1));
  client.Write(kBig, Edited(old_big, 2, 5000));

  const TPackBuildResult result = client.Build();

  EXPECT_EQ(result.ChangedFiles, 2u);
  EXPECT_EQ(result.DeltasWritten, 2u);
  EXPECT_EQ(result.DeltasListed, 2u);
  EXPECT_EQ(result.ChangedArchiveSize,
            static_cast<int64_t>(ReadFileBytes(client.ArchivePath(kGame)).size() +
                                 ReadFileBytes(client.ArchivePath(kBig)).size()));
  EXPECT_LT(result.DeltasWrittenSize * 4, result.ChangedArchiveSize * 3);
  ExpectDeltas(client, kGame, {old_game});
  ExpectDeltas(client, kBig, {old_big});
  EXPECT_EQ(ListedDeltas(client).size(), 2u) << "only the changed files have deltas";
  EXPECT_EQ(DeltaFilesOnDisk(client).size(), 2u);

  const std::string delta = ReadFileBytes(DeltaPath(client, kBig, ZlibCrc(old_big)));
  if (const auto applied = ApplyWithZstdTool(client.Temp(), old_big, delta)) {
    EXPECT_TRUE(*applied == client.Files().at(kBig)) << "zstd --patch-from gives another file";
  }
}

TEST(BuildPackDeltas, TheHistoryDepthDecidesWhichOlderVersionsGetDeltas) {
  // The game changes in every build; the fourth build's deltas start from the versions
  // of the last K publications, newest first.
  struct TCase {
    unsigned history;
    std::vector<size_t> bases;  // versions by build, 0 for the first
  };
  const TCase kCases[] = {{0, {}}, {1, {2}}, {2, {2, 1}}, {3, {2, 1, 0}}, {10, {2, 1, 0}}};
  for (const TCase& c : kCases) {
    SCOPED_TRACE("history " + std::to_string(c.history));
    TSampleClient client;
    TPackBuildOptions options = TSampleClient::QuickOptions();
    options.DeltaHistory = c.history;
    std::vector<std::string> versions = {client.Files().at(kGame)};
    client.Build(options);
    for (uint32_t build = 1; build <= 3; ++build) {
      versions.push_back(Edited(versions.back(), build));
      client.Write(kGame, versions.back());
      client.Build(options);
    }
    std::vector<std::string> bases;
    for (const size_t version : c.bases) bases.push_back(versions[version]);
    ExpectDeltas(client, kGame, bases);
    EXPECT_EQ(DeltaFilesOnDisk(client).size(), bases.size());
    EXPECT_EQ(fs::exists(ToFsPath(client.Temp().File("www\\.quorpack\\history"))), c.history > 0);
  }
}

TEST(BuildPackDeltas, TurningDeltasOffDropsThemAndTheHistory) {
  TSampleClient client;
  PublishAGameChange(client);
  ASSERT_EQ(ListedDeltas(client).size(), 1u);
  TPackBuildOptions options = TSampleClient::QuickOptions();
  options.DeltaHistory = 0;

  const TPackBuildResult result = client.Build(options);

  EXPECT_EQ(result.DeltasRemoved, 1u);
  EXPECT_TRUE(ListedDeltas(client).empty());
  EXPECT_TRUE(DeltaFilesOnDisk(client).empty());
  EXPECT_FALSE(fs::exists(ToFsPath(client.Temp().File("www\\.quorpack\\history"))));
}

TEST(BuildPackDeltas, OnlyDeltasClearlySmallerThanTheArchiveAreKept) {
  TSampleClient client;
  client.Write(kGame, RandomBytes(70000, 1));
  client.Build();
  // Unrelated content: the old version does not help, so the delta is no smaller than
  // the archive.
  client.Write(kGame, RandomBytes(70001, 2));

  const TPackBuildResult result = client.Build();

  EXPECT_EQ(result.ChangedFiles, 1u);
  EXPECT_EQ(result.DeltasWritten, 0u);
  EXPECT_TRUE(ListedDeltas(client).empty());
  EXPECT_TRUE(DeltaFilesOnDisk(client).empty());
}

// A delta is kept whenever it saves enough to pay for its request: 1 KiB and 1/64 of the
// archive, not only below three quarters of it.
TEST(BuildPackDeltas, ADeltaIsKeptWheneverItSavesEnough) {
  EXPECT_LE(DeltaKeptBelow(1000), 0) << "an archive this small is never worth a delta";
  EXPECT_EQ(DeltaKeptBelow(int64_t{64} << 10), (int64_t{64} << 10) - 1024);
  EXPECT_EQ(DeltaKeptBelow(int64_t{4} << 20), (int64_t{4} << 20) - (int64_t{64} << 10));

  TSampleClient client;
  const std::string first = RandomBytes(200000, 5);
  client.Write(kGame, first);
  client.Build();
  // Most of it new: the delta is far over three quarters of the archive, and still saves
  // the fifth of it that stayed.
  client.Write(kGame, first.substr(0, 40000) + RandomBytes(160001, 6));
  const TPackBuildResult result = client.Build();
  ASSERT_EQ(result.DeltasWritten, 1u);
  const int64_t archive = static_cast<int64_t>(ReadFileBytes(client.ArchivePath(kGame)).size());
  EXPECT_GT(result.DeltasWrittenSize * 4, archive * 3);
  EXPECT_LT(result.DeltasWrittenSize, DeltaKeptBelow(archive));
  ExpectDeltas(client, kGame, {first});
}

TEST(BuildPackDeltas, FilesOverTheSizeLimitGetNone) {
  struct TCase {
    const char* what;
    std::string (*new_big)(const std::string& old);
  };
  const TCase kCases[] = {
      {"new version over the limit", [](const std::string& old) { return Edited(old, 1); }},
      {"old version over the limit",
       [](const std::string& old) { return Edited(old.substr(0, 512 * 1024), 1); }},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TSampleClient client;
    TPackBuildOptions options = TSampleClient::QuickOptions();
    options.DeltaMaxBytes = 1 << 20;  // the big file has 3 MiB, the game 70 KB
    client.Build(options);
    const std::string old_game = client.Files().at(kGame);
    client.Write(kBig, c.new_big(client.Files().at(kBig)));
    client.Write(kGame, Edited(old_game, 2));

    const TPackBuildResult result = client.Build(options);

    EXPECT_EQ(result.DeltasWritten, 1u);
    ExpectDeltas(client, kBig, {});
    ExpectDeltas(client, kGame, {old_game});
  }
}

TEST(BuildPackDeltas, UnchangedFilesKeepTheirDeltasWhileTheBaseIsWithinReach) {
  TSampleClient client;
  TPackBuildOptions options = TSampleClient::QuickOptions();
  options.DeltaHistory = 2;
  const std::string old_game = PublishAGameChange(client, options);
  const std::string delta_path = DeltaPath(client, kGame, ZlibCrc(old_game));
  test::AgeFile(delta_path, 48);
  const auto delta_time = test::ModTime(delta_path);

  // Publication 3 (a new file): the base, last current in publication 1, is within two.
  client.Write("new1.txt", "one");
  TPackBuildResult result = client.Build(options);
  EXPECT_EQ(result.DeltasWritten, 0u);
  EXPECT_EQ(result.DeltasRemoved, 0u);
  ExpectDeltas(client, kGame, {old_game});
  EXPECT_EQ(test::ModTime(delta_path), delta_time);

  // Publication 4: it is not any more.
  client.Write("new2.txt", "two");
  result = client.Build(options);
  EXPECT_EQ(result.DeltasRemoved, 1u);
  ExpectDeltas(client, kGame, {});
  EXPECT_FALSE(fs::exists(ToFsPath(delta_path)));
}

TEST(BuildPackDeltas, ADamagedDeltaOfAnUnchangedFileIsDroppedAndDeleted) {
  TSampleClient client;
  const std::string old_game = PublishAGameChange(client);
  DamageGameDelta(client, old_game);
  const std::string delta_path = DeltaPath(client, kGame, ZlibCrc(old_game));

  const TPackBuildResult result = client.Build();

  EXPECT_EQ(result.DeltasRemoved, 1u);
  ExpectDeltas(client, kGame, {});
  EXPECT_FALSE(fs::exists(ToFsPath(delta_path)));
}

TEST(BuildPackDeltas, DeltasOfAnOutdatedTargetAreReplacedOrDeleted) {
  TSampleClient client;
  const std::string first = PublishAGameChange(client);
  const std::string second = client.Files().at(kGame);

  // The delta from the first version is made again, for the third; none is left over.
  client.Write(kGame, Edited(second, 2));
  TPackBuildResult result = client.Build();
  EXPECT_EQ(result.DeltasWritten, 2u);
  EXPECT_EQ(result.DeltasRemoved, 0u);
  ExpectDeltas(client, kGame, {second, first});
  EXPECT_EQ(DeltaFilesOnDisk(client).size(), 2u);

  // The file goes: so do its deltas.
  client.Remove(kGame);
  result = client.Build();
  EXPECT_EQ(result.DeltasRemoved, 2u);
  EXPECT_TRUE(DeltaFilesOnDisk(client).empty());
  EXPECT_TRUE(ListedDeltas(client).empty());
}

TEST(BuildPackDeltas, AStateFromBeforeDeltasMakesNoneUntilItHasHistory) {
  TSampleClient client;
  client.Build();
  // The folder as the version before deltas left it: a version 2 state, no history.
  const std::string state_name = "www\\.quorpack\\state";
  std::string old_state;
  const std::string state = ReadFileBytes(client.Temp().File(state_name));
  for (size_t at = 0; at < state.size();) {
    const size_t end = state.find('\n', at);
    const std::string line = state.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("publication ") || line.starts_with("|")) continue;
    old_state += (line == "quorpack-state 3" ? "quorpack-state 2" : line) + '\n';
  }
  client.Temp().WriteFile(state_name, old_state);
  fs::remove_all(ToFsPath(client.Temp().File("www\\.quorpack\\history")));
  const std::string first = client.Files().at(kGame);
  client.Write(kGame, Edited(first, 1));

  TPackBuildResult result = client.Build();
  EXPECT_TRUE(result.Compressed == std::vector<std::string>{kGame});
  EXPECT_EQ(result.DeltasWritten, 0u);
  EXPECT_TRUE(ListedDeltas(client).empty());

  // The build took in what it published: the next change gets a delta from that.
  const std::string second = client.Files().at(kGame);
  client.Write(kGame, Edited(second, 2));
  result = client.Build();
  EXPECT_EQ(result.DeltasWritten, 1u);
  ExpectDeltas(client, kGame, {second});
}

TEST(BuildPackDeltas, NoDeltaTakesThePlaceOfAClientFolder) {
  TSampleClient client;
  client.Build();
  const std::string first = client.Files().at(kGame);
  client.Write(kGame, Edited(first, 1));
  const std::string in_the_way = DeltaFileName(kGame, ZlibCrc(first)) + "\\note.txt";
  client.Write(in_the_way, "a folder named like the delta");

  const TPackBuildResult result = client.Build();

  EXPECT_EQ(result.DeltasWritten, 0u);
  ExpectDeltas(client, kGame, {});
  EXPECT_EQ(test::UnpackLzma(ReadFileBytes(client.ArchivePath(in_the_way))),
            "a folder named like the delta");
}

// The difference form goes through a build as the zstd form does: listed with its form,
// under its own name, checked by verify, kept while unchanged, recorded in the state.
TEST(BuildPackDeltas, TheDifferenceFormIsListedNamedCheckedAndKept) {
  TSampleClient client;
  TPackBuildOptions options = TSampleClient::QuickOptions();
  options.DeltaForms = TDeltaForms::DiffOnly;
  const std::string old_game = PublishAGameChange(client, options);

  const auto listed = ListedDeltas(client);
  ASSERT_EQ(listed.count(kGame), 1u);
  ASSERT_EQ(listed.at(kGame).size(), 1u);
  const TDeltaItem delta = listed.at(kGame)[0];
  EXPECT_EQ(delta.Form, TDeltaForm::Diff);
  EXPECT_EQ(delta.Base, ZlibCrc(old_game));
  const std::string path =
      client.Temp().File("www\\" + PublishedName(DiffDeltaFileName(kGame, delta.Base)));
  const std::string bytes = ReadFileBytes(path);
  EXPECT_EQ(static_cast<int64_t>(bytes.size()), delta.Size);
  EXPECT_EQ(ZlibCrc(bytes), delta.Checksum);
  EXPECT_EQ(test::ApplyDiffDelta(old_game, bytes, int64_t{1} << 30), client.Files().at(kGame));
  EXPECT_FALSE(fs::exists(ToFsPath(DeltaPath(client, kGame, delta.Base))))
      << "no file under the zstd form's name";
  EXPECT_TRUE(VerifyClient(client.ClientDir(), client.PatchListPath()).Clean());

  const TPackBuildResult again = client.Build(options);
  EXPECT_EQ(again.DeltasWritten, 0u);
  EXPECT_EQ(again.DeltasListed, 1u);
  EXPECT_EQ(ListedDeltas(client).at(kGame), listed.at(kGame));
  EXPECT_NE(ReadFileBytes(client.Temp().File("www\\.quorpack\\state")).find("\n|diff|"),
            std::string::npos);
}

// By default both forms are made from each base and the smaller is published.
TEST(BuildPackDeltas, TheSmallerOfBothFormsIsPublished) {
  TSampleClient client;
  TPackBuildOptions options = TSampleClient::QuickOptions();
  options.DeltaForms = TDeltaForms::Smaller;
  const std::string old_game = PublishAGameChange(client, options);
  const std::string& game = client.Files().at(kGame);

  const size_t zstd = test::MakeDeltaOf(old_game, game, 3).size();
  TMemoryStream control, difference, fresh, output;
  TVersionInMemory older(test::AsBytes(old_game)), newer(test::AsBytes(game));
  const int64_t diff =
      *MakeDiffDelta(older, newer, 3, INT64_MAX, {control, difference, fresh}, output);
  const TDeltaItem delta = ListedDeltas(client).at(kGame).at(0);
  EXPECT_EQ(delta.Size, std::min(static_cast<int64_t>(zstd), diff));
  EXPECT_EQ(delta.Form, diff < static_cast<int64_t>(zstd) ? TDeltaForm::Diff : TDeltaForm::Zstd);
}

TEST(VerifyClientDeltas, ChecksEveryListedDeltaBesideThePatchList) {
  TSampleClient client;
  client.Build();
  const std::string old_game = client.Files().at(kGame);
  const std::string old_big = client.Files().at(kBig);
  client.Write(kGame, Edited(old_game, 1));
  client.Write(kBig, Edited(old_big, 2));
  client.Build();

  TVerifyResult result = VerifyClient(client.ClientDir(), client.PatchListPath());
  EXPECT_TRUE(result.Clean());
  EXPECT_EQ(result.DeltasChecked, 2u);

  const std::string game_delta = DeltaFileName(kGame, ZlibCrc(old_game));
  const std::string big_delta = DeltaFileName(kBig, ZlibCrc(old_big));
  DamageGameDelta(client, old_game);
  fs::remove(ToFsPath(DeltaPath(client, kBig, ZlibCrc(old_big))));

  result = VerifyClient(client.ClientDir(), client.PatchListPath());
  EXPECT_FALSE(result.Clean());
  EXPECT_TRUE(result.Missing.empty());
  EXPECT_TRUE(result.Differing.empty());
  ASSERT_EQ(result.BadDeltas.size(), 2u);
  EXPECT_EQ(result.BadDeltas[0].Name, big_delta);
  EXPECT_EQ(result.BadDeltas[0].Reason, "missing");
  EXPECT_EQ(result.BadDeltas[1].Name, game_delta);
  EXPECT_NE(result.BadDeltas[1].Reason.find("CRC-32"), std::string::npos);
}

}  // namespace
}  // namespace quor
