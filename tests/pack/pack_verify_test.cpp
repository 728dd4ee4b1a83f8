/*
 * Checks VerifyClient, which compares a client folder with a patch list. TSampleClient writes a
 * tree of six files and Build publishes it; a test then alters the tree or supplies its own list
 * and looks at where each file lands in the result. Listed files can come out as missing,
 * differing or unreadable, while files outside the list are ignored. A list that is absent,
 * malformed or names a path outside the folder makes the call throw instead of giving a result.
 */
#include "pack/pack_verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "sample_client.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::TSampleClient;

TEST(VerifyClient, PassesTheTreeThatWasPublished) {
  TSampleClient client;
  client.Build();
  const TVerifyResult result = VerifyClient(client.ClientDir(), client.PatchListPath());
  EXPECT_EQ(result.Checked, test::kSampleNames.size());
  EXPECT_TRUE(result.Clean());
  EXPECT_TRUE(result.Missing.empty());
  EXPECT_TRUE(result.Differing.empty());
  EXPECT_TRUE(result.Unreadable.empty());
}

TEST(VerifyClient, ReportsEveryMissingAndDifferingFileInListOrder) {
  TSampleClient client;
  client.Build();
  // Same size, one byte changed: only the CRC-32 tells.
  std::string game = client.Files().at("system\\game.exe");
  // The XOR flips one bit of byte 35000, so the byte is sure to differ whatever it held.
  game[game.size() / 2] = static_cast<char>(game[game.size() / 2] ^ 0x20);
  client.Write("system\\game.exe", game);
  client.Write("readme.txt", "longer than it was when the list was made\n");
  client.Write("empty.cfg", "no longer empty");
  client.Remove("данные\\Карта мира.dat");
  // A folder where a file should be counts as missing.
  client.Remove("system\\data\\level1.dat");
  fs::create_directories(ToFsPath(client.ClientPath("system\\data\\level1.dat")));
  // Files the list does not name are not the check's business.
  client.Write("extra.txt", "not listed");

  const TVerifyResult result = VerifyClient(client.ClientDir(), client.PatchListPath(), 2);

  // Missing files count as checked too: two missing, three differing and the untouched
  // big\archive.bin make six, while extra.txt adds nothing.
  EXPECT_EQ(result.Checked, test::kSampleNames.size());
  EXPECT_FALSE(result.Clean());
  // The order is that of the list, with Cyrillic after ASCII, not the order in which the files
  // were altered above.
  EXPECT_EQ(result.Missing,
            (std::vector<std::string>{"system\\data\\level1.dat", "данные\\Карта мира.dat"}));
  EXPECT_EQ(result.Differing,
            (std::vector<std::string>{"empty.cfg", "readme.txt", "system\\game.exe"}));
  EXPECT_TRUE(result.Unreadable.empty());
}

TEST(VerifyClient, AFileThatDiffersOnlyInItsStrongHashDiffers) {
  TSampleClient client;
  const std::string& bytes = client.Files().at("readme.txt");
  // CRC-32 and size are the file's own in both rounds, which leaves blake2b as the only thing that
  // can decide. The checksum of 0 must not count against the file, or the first round would fail.
  const std::string entry = "<archive filename=\"readme.txt\" original=\"" +
                            FormatHex8(test::ZlibCrc(bytes)) + "\" size=\"" +
                            std::to_string(bytes.size()) + "\" checksum=\"0\"";
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "listed hash is the file's" : "listed hash is another file's");
    const std::string hash = FormatFileHash(HashBytes(same ? bytes : bytes + "!"));
    const std::string list = client.Temp().WriteFile(
        "list.xml", "<list>" + entry + " blake2b=\"" + hash + "\"/></list>");
    const TVerifyResult result = VerifyClient(client.ClientDir(), list);
    EXPECT_EQ(result.Checked, 1u);
    EXPECT_EQ(result.Differing,
              same ? std::vector<std::string>{} : std::vector<std::string>{"readme.txt"});
  }
}

TEST(VerifyClient, ClientFolderGivenWithATrailingSeparator) {
  TSampleClient client;
  client.Build();
  client.Remove("readme.txt");
  // The extra separator must neither make the other files missing nor show up in the reported
  // name.
  const TVerifyResult result =
      VerifyClient(client.ClientDir() + kPathDelim, client.PatchListPath());
  EXPECT_EQ(result.Missing, std::vector<std::string>{"readme.txt"});
}

TEST(VerifyClient, ProgressCoversTheListedSizes) {
  TSampleClient client;
  client.Build();
  std::vector<TPackProgress> reports;
  // The callback appends without a lock, so it relies on the calls coming one at a time.
  VerifyClient(client.ClientDir(), client.PatchListPath(), 0,
               [&](const TPackProgress& progress) { reports.push_back(progress); });
  int64_t total = 0;
  for (const auto& [name, bytes] : client.Files()) total += static_cast<int64_t>(bytes.size());
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().FilesDone, test::kSampleNames.size());
  EXPECT_EQ(reports.back().BytesDone, total);
  EXPECT_EQ(reports.back().BytesTotal, total);
  // A set, so six entries mean six different names were reported done; a name reported twice
  // cannot stand in for one left out.
  std::set<std::string> done;
  for (const TPackProgress& report : reports) {
    if (report.Event == TPackProgress::TEvent::FileDone) done.insert(report.Name);
  }
  EXPECT_EQ(done.size(), test::kSampleNames.size());
}

TEST(VerifyClient, RefusesPatchListsTheUpdaterWouldRefuse) {
  struct TCase {
    const char* what;
    const char* document;  // nullptr: no file at all
    // Where the list can be parsed, this is the offending name or value, so the message leads the
    // user to the entry.
    const char* message_part;
  };
  const TCase kCases[] = {
      {"no patch list", nullptr, "Cannot read the patch list"},
      {"not XML", "<list><archive", "Cannot read the patch list"},
      {"name leaving the folder",
       R"(<list><archive filename="..\secret.txt" original="0" size="0" checksum="0"/></list>)",
       "..\\secret.txt"},
      {"absolute name",
       R"(<list><archive filename="/etc/passwd" original="0" size="0" checksum="0"/></list>)",
       "/etc/passwd"},
      {"malformed size",
       R"(<list><archive filename="a.txt" original="0" size="many" checksum="0"/></list>)", "many"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    TSampleClient client;
    const std::string list = client.Temp().File("list.xml");
    if (c.document) client.Temp().WriteFile("list.xml", c.document);
    try {
      VerifyClient(client.ClientDir(), list);
      // Reached only if nothing was thrown; the failure is recorded and the loop goes on to the
      // next case.
      ADD_FAILURE() << "the check went through";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace quor
