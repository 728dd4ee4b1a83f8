// The patch list's gzip copy beside it, for servers that send a precompressed file: it
// holds exactly the list, and it carries the list's date to the second (a server gives
// its date as the list's Last-Modified, and updaters tell lists apart by that alone).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "codec/gzip_decoder.h"
#include "pack/pack_build.h"
#include "sample_client.h"
#include "shell/contained_tree.h"
#include "shell/file_utils.h"
#include "support/file_setup.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TSampleClient;

// The copy lies beside the list under the same name with ".gz" added, which is where these tests
// expect the build to put it.
std::string GzipPath(const TSampleClient& client) {
  return client.PatchListPath() + ".gz";
}

// The file's date in whole seconds, the precision to which the copy and the list must agree.
std::optional<int64_t> Second(const std::string& path) {
  return FileModifiedSeconds(TContainedPath::OfLeaf(path));
}

// The output may come in several pieces, so the callback appends each span. The text is returned
// only after Finish(), when the decoder has nothing left to hand over.
std::string Inflated(const std::string& compressed) {
  std::string out;
  TGzipDecoder decoder(int64_t{1} << 30, [&](std::span<const uint8_t> bytes) {
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  });
  decoder.Feed({reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size()});
  decoder.Finish();
  return out;
}

// A missing copy ends only this helper, not the calling test, and keeps the two comparisons below
// from reading a file that is not there.
void ExpectCopyOfTheList(const TSampleClient& client) {
  ASSERT_TRUE(FileExists(GzipPath(client)));
  EXPECT_EQ(Inflated(ReadFileBytes(GzipPath(client))), ReadFileBytes(client.PatchListPath()));
  EXPECT_EQ(Second(GzipPath(client)), Second(client.PatchListPath()));
}

TEST(CompressedList, EveryBuildLeavesTheListCompressedAndDatedAsTheList) {
  TSampleClient client;
  client.Build();
  ExpectCopyOfTheList(client);

  // A changed list is dated a second after the old one (here an hour ahead): its copy too.
  const fs::path list = ToFsPath(client.PatchListPath());
  // Cut to whole seconds first, so the check for exactly one second more has no fraction to lose:
  // a list dated 13:00:00 must be followed by one dated 13:00:01.
  const auto ahead = std::chrono::floor<std::chrono::seconds>(
                         std::chrono::file_clock::to_sys(fs::last_write_time(list))) +
                     std::chrono::hours(1);
  fs::last_write_time(list, std::chrono::file_clock::from_sys(ahead));
  client.Write("readme.txt", "changed");
  EXPECT_TRUE(client.Build().PatchListWritten);
  EXPECT_EQ(*Second(client.PatchListPath()),
            std::chrono::duration_cast<std::chrono::seconds>(
                (ahead + std::chrono::seconds(1)).time_since_epoch())
                .count());
  ExpectCopyOfTheList(client);
}

TEST(CompressedList, AnUnchangedBuildPutsAMissingOrWrongCopyRightAndLeavesTheListAlone) {
  struct TCase {
    const char* name;
    void (*spoil)(const fs::path& gzip_path);
  };
  const TCase kCases[] = {
      {"missing", [](const fs::path& path) { fs::remove(path); }},
      {"other bytes, the same date",
       [](const fs::path& path) {
         // Writing moves the date, so the old one is put back and only the bytes can show that the
         // copy is wrong. The stream is a temporary, closed before the date is set.
         const auto time = fs::last_write_time(path);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << "not the list";
         fs::last_write_time(path, time);
       }},
      {"another date", [](const fs::path& path) { test::AgeFile(FromFsPath(path), 3); }},
      {"as it was", [](const fs::path&) {}},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TSampleClient client;
    client.Build();
    // The second build brings the copy to the list's new date, so each case starts from a settled
    // pair and "as it was" has nothing to put right.
    test::AgeFile(client.PatchListPath(), 48);
    client.Build();
    const auto list_time = test::ModTime(client.PatchListPath());
    const auto copy_time = test::ModTime(GzipPath(client));
    c.spoil(ToFsPath(GzipPath(client)));

    EXPECT_FALSE(client.Build().PatchListWritten);
    EXPECT_EQ(test::ModTime(client.PatchListPath()), list_time);
    ExpectCopyOfTheList(client);
    // Whole seconds could hide a needless rewrite, so the untouched copy is compared at the file
    // time's full resolution.
    if (std::string(c.name) == "as it was") {
      EXPECT_EQ(test::ModTime(GzipPath(client)), copy_time);
    }
  }
}

}  // namespace
}  // namespace quor
