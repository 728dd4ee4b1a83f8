// What only a POSIX client folder can hold: names Windows cannot store, names differing
// only in case, symbolic links and special files.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/pack_build.h"
#include "pack/pack_tree.h"
#include "sample_client.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"

namespace quor {
namespace {
namespace fs = std::filesystem;

// The message of ListClientTree's refusal; empty when it lists the folder.
std::string RefusalOf(const std::string& folder) {
  // Only std::runtime_error counts as a refusal, which takes in std::filesystem::filesystem_error
  // as a subclass; any other exception goes on to fail the calling test.
  try {
    ListClientTree(folder);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

TEST(ListClientTree, RefusesNamesThatCannotReachAPlayerIntact) {
  struct TCase {
    std::vector<std::string> files;  // relative, '/' between folders, as on this disk
    std::string expected;            // a line of the message
  };
  // In the second case 0xC3 opens a two-byte UTF-8 sequence that '(' cannot continue, and the
  // expected text is the folder separator followed by the escape \xC3. The last three cases need a
  // disk that tells letter case apart, or two of their names would meet in one entry.
  const TCase kCases[] = {
      {{"bad\xFF.txt"}, "bad\\xFF.txt: not valid UTF-8"},
      {{"sub/\xC3(x.dat"}, "sub\\\\xC3(x.dat: not valid UTF-8"},
      {{"back\\slash.txt"}, "back\\slash.txt: backslash inside a name"},
      {{"line\nbreak"}, "line\\x0Abreak: control character 0x0A"},
      {{"pipe|name"}, "pipe|name: character '|'"},
      {{"Data.bin", "data.bin"}, "data.bin: differs from Data.bin only in letter case"},
      {{"Maps/a.map", "maps"}, "maps: a file where the folder Maps must be (letter case aside)"},
      {{"MAPS", "maps/a.map"}, "MAPS: a file where the folder maps must be (letter case aside)"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.expected);
    // A new folder for each case, so that a bad name from one cannot turn up in the message of the
    // next.
    test::TTempDir temp;
    const fs::path client = temp.Path() / "client";
    for (const std::string& name : c.files) {
      // For a name without a folder this makes the client folder itself; for Maps/a.map it also
      // makes Maps, which the file maps then clashes with.
      fs::create_directories((client / name).parent_path());
      // Written raw: the test helper would read a backslash as a separator.
      FILE* file = std::fopen((client / name).c_str(), "wb");
      // A disk that will not store such a name ends the test here, before fclose gets a null
      // pointer.
      ASSERT_NE(file, nullptr);
      std::fclose(file);
    }
    const std::string message = RefusalOf(client.string());
    // The line break and two spaces pin the expected text to the start of a line, so a longer name
    // that merely ends the same way does not match.
    EXPECT_NE(message.find("\n  " + c.expected), std::string::npos) << message;
  }
}

// Three of the four names break a rule, each a different one, so a listing that stopped at the
// first would fail both the count and the later lines.
TEST(ListClientTree, NamesEveryProblemInOneMessage) {
  test::TTempDir temp;
  temp.WriteFile("client\\con.txt", "");
  temp.WriteFile("client\\ok.txt", "");
  temp.WriteFile("client\\docs\\a.", "");
  temp.WriteFile("client\\ads:stream", "");
  const std::string message = RefusalOf(temp.File("client"));
  EXPECT_NE(message.find("3 names need changing first"), std::string::npos) << message;
  EXPECT_NE(message.find("\n  con.txt: reserved device name 'con.txt'"), std::string::npos);
  EXPECT_NE(message.find("\n  docs\\a.: component 'a.' ends with a dot or space"),
            std::string::npos);
  EXPECT_NE(message.find("\n  ads:stream: ':' (drive or alternate data stream)"),
            std::string::npos);
  EXPECT_EQ(message.find("ok.txt"), std::string::npos);
}

TEST(ListClientTree, LinksAndSpecialFilesAreSkippedOrFollowedWithAReason) {
  test::TTempDir temp;
  const fs::path client = temp.Path() / "client";
  temp.WriteFile("client\\real\\file.txt", "content");
  temp.WriteFile("outside.txt", "outside");
  // Following this one would list real\file.txt a second time, as folder-link\file.txt.
  fs::create_directory_symlink(client / "real", client / "folder-link");
  fs::create_symlink(temp.Path() / "outside.txt", client / "file-link.txt");
  fs::create_symlink(client / "real" / "file.txt", client / "inside-link.txt");
  // Out of the client folder and back into it: what it gives is the client's own file.
  fs::create_symlink(client / "real", temp.Path() / "way-out");
  // The lookup leaves the client folder for way-out and ends at client/real/file.txt. Where the
  // chain ends is what decides, so this file is listed even when outside links are not followed.
  fs::create_symlink(temp.Path() / "way-out" / "file.txt", client / "round-trip.txt");
  fs::create_symlink(temp.Path() / "nowhere", client / "dangling");
  // Opening a pipe that nobody writes to would block, so the listing has to tell it by its type.
  ASSERT_EQ(::mkfifo((client / "pipe").c_str(), 0600), 0);
  // The listing reports the resolved target, so the expected path is resolved too, in case the
  // temporary folder itself lies behind a link.
  const std::string outside = fs::canonical(temp.Path() / "outside.txt").string();

  struct TCase {
    const char* name;
    bool follow_outside_links;
    std::vector<std::pair<std::string, int64_t>> files;
    std::vector<TPackLink> followed;
    std::vector<TPackSkipped> skipped;
  };
  // The order counts in the comparison: file-link.txt falls between dangling and folder-link, so
  // the first case below puts it in after element 0.
  const std::vector<TPackSkipped> always_skipped = {
      {"dangling", "symbolic link to nothing"},
      {"folder-link", "symbolic link to a folder (not followed)"},
      {"pipe", "a named pipe"},
  };
  const TCase kCases[] = {
      {"links out of the client folder are skipped",
       false,
       {{"inside-link.txt", 7}, {"real\\file.txt", 7}, {"round-trip.txt", 7}},
       {{"inside-link.txt", "real\\file.txt"}, {"round-trip.txt", "real\\file.txt"}},
       {always_skipped[0],
        {"file-link.txt", "symbolic link to a file outside the client folder, " + outside +
                              " (not followed; --follow-links publishes it)"},
        always_skipped[1],
        always_skipped[2]}},
      {"--follow-links publishes them too",
       true,
       {{"file-link.txt", 7}, {"inside-link.txt", 7}, {"real\\file.txt", 7}, {"round-trip.txt", 7}},
       {{"file-link.txt", outside},
        {"inside-link.txt", "real\\file.txt"},
        {"round-trip.txt", "real\\file.txt"}},
       always_skipped},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const TClientTree tree = ListClientTree(client.string(), c.follow_outside_links);
    std::vector<std::pair<std::string, int64_t>> listed;
    for (const TClientFile& file : tree.Files) listed.emplace_back(file.Name, file.Size);
    EXPECT_EQ(listed, c.files);  // the player gets the content behind a link
    EXPECT_EQ(tree.Followed, c.followed);
    EXPECT_EQ(tree.Skipped, c.skipped);
    for (const TClientFile& file : tree.Files) {
      SCOPED_TRACE(file.Name);
      // Both texts are 7 bytes long, so the sizes above cannot show which file a link led to;
      // reading the content does.
      EXPECT_EQ(OpenClientFile(file).ReadAll(),
                file.Name == "file-link.txt" ? "outside" : "content");
    }
  }
}

TEST(ListClientTree, UnlistableFolderFailsTheBuild) {
  // Permissions do not stop root, so the case cannot be made there.
  if (::geteuid() == 0) GTEST_SKIP() << "running as root";
  test::TTempDir temp;
  temp.WriteFile("client\\locked\\a.txt", "a");
  const fs::path locked = temp.Path() / "client" / "locked";
  fs::permissions(locked, fs::perms::none);
  const std::string message = RefusalOf(temp.File("client"));
  // Given back before the check, since a folder without permissions cannot be emptied when the
  // temporary tree is removed.
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_NE(message.find("Cannot list folder"), std::string::npos) << message;
}

TEST(BuildPack, RefusedBuildLeavesAnEarlierPublicationAsItWas) {
  test::TSampleClient client;
  client.Build();
  const std::string list = test::ReadFileBytes(client.PatchListPath());
  // A valid change beside the invalid name: readme.txt sorts before system\con.txt, so a build
  // that packed files as it met them would already have replaced this archive.
  client.Write("readme.txt", "changed, but the build will be refused");
  client.Write("system\\con.txt", "x");
  EXPECT_THROW(client.Build(), std::runtime_error);
  EXPECT_EQ(test::ReadFileBytes(client.PatchListPath()), list);
  EXPECT_FALSE(fs::exists(ToFsPath(client.ArchivePath("system\\con.txt"))));
  // This is the text the TSampleClient constructor wrote, so the archive is still that of the
  // first build.
  EXPECT_EQ(test::UnpackLzma(test::ReadFileBytes(client.ArchivePath("readme.txt"))),
            "Welcome to the game.\r\nRead the rules first.\r\n");
}

}  // namespace
}  // namespace quor
